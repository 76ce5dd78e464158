#pragma once
// The application shell over a real controller in a private data directory, for view tests on the
// offscreen platform. Quitting is recorded instead of ending the test program.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>

#include "AppTestSupport.hpp"
#include "Shell/AppDelegate.hpp"
#include "Shell/DoroVuzezeApp.hpp"
#include "Shell/MainWindow.hpp"
#include "Window/ContentView.hpp"
#include "Window/UnitDetailView.hpp"

namespace dorovuzeze::test {

class ShellHarness {
public:
    explicit ShellHarness(AppTestEnvironment& environment, AppDelegate::Timings quit = {});
    explicit ShellHarness(std::unique_ptr<AppStore> store, AppDelegate::Timings quit = {});
    ~ShellHarness();

    DoroVuzezeApp& app() { return *app_; }
    AppStore& store() { return app_->store(); }
    MainWindow& window() { return app_->mainWindow(); }
    int terminations() const { return terminations_; }

    // Shows the window (the quit rules then know the controller) and waits until it is exposed.
    void start();

private:
    std::unique_ptr<DoroVuzezeApp> app_;
    int terminations_ = 0;
};

// The texts of a menu's entries as the user reads them ("-" for a separator, "▸ " before a submenu).
std::vector<std::string> menuEntries(const QMenu& menu);
// The entry with the text the user reads, or null.
QAction* menuEntry(const QMenu& menu, const std::string& text);
// The open application-modal message box, or null.
QMessageBox* openMessageBox();
// Answers the next modal message box through `answer` once it is open and laid out.
void whenMessageBoxOpens(std::function<void(QMessageBox&)> answer);
// Answers the next modal file dialog through `answer` once it is open, and again until it has
// closed: an answer given before the dialog has read its folder may not be taken.
void whenFileDialogOpens(std::function<void(QFileDialog&)> answer);
// Picks the file in the dialog as a person does: its folder, then its name typed into the name
// field (`selectFile` leaves a name field that has the focus as it is).
void typeFileName(QFileDialog& dialog, const std::filesystem::path& file);
// The texts of the kit's labels inside a widget, in creation order.
QStringList labelTexts(QWidget* root);
// Clicks the box's button with the text through its window.
void clickButton(QMessageBox& box, const QString& text);
// The application (the build's own, or an installed copy) started as its own process with a
// private data directory and session bus, on the offscreen platform unless `extra` says otherwise.
std::unique_ptr<QProcess> launchApplication(const std::filesystem::path& program,
                                            const std::filesystem::path& dataDirectory, const std::string& busAddress,
                                            const QProcessEnvironment& extra = {}, const QStringList& arguments = {});
// Waits for the process to end while this thread keeps serving events (a bus, a fake server).
bool waitForExit(QProcess& process, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Selects the backup in the window root and gives its pane once shown, its recent activity open;
// null when no pane came.
UnitDetailView* showUnitWithHistory(AppStore& store, ContentView& view, const UUID& unit);
// Saves a picture of the widget under the build's Artifacts folder.
void saveScreenshot(QWidget& widget, const std::string& name);
// Saves a picture of the window, dimmed, with a sheet or alert over it where it opens: centred,
// `top` pixels from the top (the picture grows where the sheet is taller than the window).
void saveScreenshot(QWidget& window, QWidget& over, const std::string& name, int top = 0);

}  // namespace dorovuzeze::test
