#pragma once
// The sheet that creates a backup: an account, a Drive folder, a destination and a name.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>

#include "Controller/Async.hpp"
#include "Controller/LinkedCancellation.hpp"
#include "Model/SyncUnit.hpp"

class QScrollArea;

namespace dorovuzeze {

class AppStore;
struct DriveAPI;

// Choosing an account, a Drive folder, a destination and a name, and creating the backup.
// One sheet per presentation: its state starts afresh and ends with it. Listings and creation
// run as tasks of the controller; each holds only a guarded pointer to the sheet and checks it
// after every suspension, so a closed and deleted sheet is never touched again.
class NewUnitView : public QDialog {
    Q_OBJECT
public:
    explicit NewUnitView(AppStore& store, QWidget* parent = nullptr);
    ~NewUnitView() override;

    // The sheet's state.
    const std::string& accountID() const { return accountID_; }
    const std::vector<DriveLocation>& roots() const { return roots_; }
    const std::vector<DriveLocation>& folders() const { return folders_; }
    const std::vector<DriveLocation>& stack() const { return stack_; }
    const std::optional<DriveLocation>& source() const { return source_; }
    const std::optional<std::filesystem::path>& destination() const { return destination_; }
    QString name() const;
    bool isLoading() const { return loading_; }
    bool isCreating() const { return creating_; }
    const std::optional<std::string>& error() const { return error_; }
    // The page between header and footer, which scrolls when the sheet would not fit.
    QScrollArea* body() const;

    // The sheet's operations.
    void selectAccount(const std::string& id);
    void loadRoots();
    void loadFolders(DriveLocation location);
    void open(DriveLocation location);
    using QDialog::open;
    void goBack();
    void useCurrentFolder();
    void changeSource();
    void chooseDestination();
    void create();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Parts;
    void build();
    QWidget* buildHeader();
    QWidget* buildConnectPanel();
    QWidget* buildSourceStep();
    QWidget* buildBrowser();
    QWidget* buildSourceCard();
    QWidget* buildDestinationStep();
    QWidget* buildFooter();

    void scheduleRefresh();
    void refresh();
    // The message of a failure: the listing of a location ("" for the top level) shows its own in
    // the Drive box while that location is shown; the others show below the form.
    void setError(std::string message, std::optional<std::string> listing = std::nullopt);
    void showList();
    void fitHeight();
    bool canCreate() const;

    // Results of the listings and of creation, applied on the GUI thread.
    void rootsListed(const std::string& accountID, std::optional<std::vector<DriveLocation>> roots,
                     std::optional<std::string> failure);
    void foldersListed(const std::string& accountID, const std::string& locationID,
                       std::optional<std::vector<DriveLocation>> folders, std::optional<std::string> failure);
    void destinationResolved(std::optional<std::filesystem::path> resolved, std::optional<std::string> refusal,
                             std::uint64_t choice);
    void creationEnded(std::optional<std::string> failure);

    static Task<void> listRoots(QPointer<NewUnitView> sheet, TaskScope& tasks, DriveAPI api,
                                std::shared_ptr<LinkedCancellation> cancel);
    static Task<void> listFolders(QPointer<NewUnitView> sheet, TaskScope& tasks, DriveAPI api, DriveLocation location,
                                  std::shared_ptr<LinkedCancellation> cancel);
    static Task<void> resolveDestination(QPointer<NewUnitView> sheet, AppStore& store, std::filesystem::path chosen,
                                         std::uint64_t choice);
    static Task<void> createUnit(QPointer<NewUnitView> sheet, AppStore& store, std::string name, std::string accountID,
                                 DriveLocation source, std::filesystem::path destination);

    AppStore& store_;
    std::unique_ptr<Parts> parts_;

    std::string accountID_;
    std::vector<DriveLocation> roots_;
    std::vector<DriveLocation> folders_;
    std::vector<DriveLocation> stack_;
    std::optional<DriveLocation> source_;
    std::optional<std::filesystem::path> destination_;
    bool loading_ = false;
    std::optional<std::string> error_;
    std::optional<std::string> failedListing_;  // the location whose listing the message is of
    // The location whose listing filled `folders`; an empty list means "no subfolders" only then.
    std::optional<std::string> foldersOf_;

    bool creating_ = false;
    bool opened_ = false;
    std::uint64_t choice_ = 0;  // the latest destination choice being resolved
    bool refreshPending_ = false;
    std::size_t accountCount_ = 0;
    // The running roots listing, bound to the chosen account: cancelled when it changes or the
    // sheet closes.
    std::shared_ptr<LinkedCancellation> rootsCancel_;
};

}  // namespace dorovuzeze
