#pragma once
// The places a user meets when something is not as it should be: each brought about through the
// real controller (over the fake Google server and fake rclone, with a private data directory),
// shown in the light or dark appearance, and handed to a walk once it is on screen and settled.
// The plain-text, contrast and keyboard walks go through the same places.
#include <functional>
#include <string>

#include <QWidget>

#include "Model/SyncUnit.hpp"
#include "ViewTestSupport.hpp"

namespace dorovuzeze::test {

class StateTour {
public:
    // A window, alert or sheet on screen, and where the tour stands.
    using Visit = std::function<void(QWidget& shown, const std::string& where)>;

    // `name` is the backup's name and the last part of every folder the user chose or the
    // program lives in (its destination, the folder restored into, the data folder, the program's
    // own folder), so a walk can give hostile ones. The backup is drawn in `theme`.
    explicit StateTour(bool dark, std::string name = "Photos", AccentTheme theme = AccentTheme::blue);

    // Start-up could not read the configuration: its alert over the window, then the window,
    // whose backups are paused.
    void pausedBackups(const Visit& visit);
    // The backup's destination went away while the program ran, and "Back up now" failed on it.
    void destinationNotAvailable(const Visit& visit);
    // A snapshot restored where no file manager opens: the alert that names the folder.
    void restoredWithoutFileManager(const Visit& visit);
    // Signing in where no browser opens: the alert with the address to open.
    void signInWithoutBrowser(const Visit& visit);
    // Connecting an account in a build without an OAuth client: what to import, before the chooser.
    void clientExplanation(const Visit& visit);
    // Settings → General of a build without a client, installed where no login entry can start it.
    void settingsWithoutClientOrLogin(const Visit& visit);
    // The quit question left open while the backup it spoke of ended.
    void quitQuestionAfterTheRun(const Visit& visit);
    // The new-backup sheet while "Create backup" runs.
    void creatingBackup(const Visit& visit);
    // Every place above, in turn.
    void all(const Visit& visit);

private:
    bool dark_;
    std::string name_;
    AccentTheme theme_;
    viewtest::ScopedAppearance appearance_;
};

}  // namespace dorovuzeze::test
