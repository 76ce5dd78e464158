#pragma once
// The application's one controller: it owns the configuration and every value the views show,
// starts up, ticks the scheduler, runs one backup at a time, manages accounts, the OAuth client,
// units, snapshots, mounts, restores and the login item, and keeps the summary e-mail queue.
//
// It lives on the GUI thread and all its state is touched only there. Blocking core calls run on
// its private worker pool (TaskScope::onWorker) and resume on the GUI thread; work sent there
// captures values and shared pointers, never the controller. Records are found again by id after
// every suspension. Every change of the configuration is saved at once with persist().
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include "Controller/AppEnvironment.hpp"
#include "Controller/Async.hpp"
#include "Controller/LinkedCancellation.hpp"
#include "Email/EmailMessage.hpp"
#include "Google/GoogleAuth.hpp"
#include "Google/GoogleSignIn.hpp"
#include "Google/OAuthClient.hpp"
#include "Model/AppConfiguration.hpp"
#include "Model/EmailSettings.hpp"
#include "Model/GoogleAccount.hpp"
#include "Model/RunRecord.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "Mounting/SnapshotMount.hpp"
#include "Repository/BackupEngine.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/StorageUsage.hpp"
#include "System/Base64.hpp"
#include "System/Calendar.hpp"
#include "System/Cancellation.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/FileLock.hpp"
#include "System/JSON.hpp"
#include "System/UUID.hpp"

namespace dorovuzeze {

class AppStore final : public QObject {
    Q_OBJECT
public:
    // Runs the whole start-up; never fails (a failed step shows in errorMessage() and leaves the
    // configuration unreadable for the rest of the process).
    explicit AppStore(AppEnvironment environment = AppEnvironment::live(), QObject* parent = nullptr);
    // Cancels every task, waits a bounded time for blocking work, and lets nothing reach it again.
    ~AppStore() override;

    // ---- Published state; each change is announced by its signal, then by changed()

    const AppConfiguration& configuration() const { return configuration_; }
    const std::optional<UUID>& selectedUnitID() const { return selectedUnitID_; }
    // The selected unit's snapshots, newest first, without their entries.
    const std::vector<Snapshot>& snapshots() const { return snapshots_; }
    const BackupStorageUsage& storageUsage() const { return storageUsage_; }
    const std::optional<std::string>& destinationIssue() const { return destinationIssue_; }
    const std::optional<UUID>& activeUnitID() const { return activeUnitID_; }
    const std::string& progress() const { return progress_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    bool isConnecting() const { return isConnecting_; }
    bool isExploring() const { return isExploring_; }
    const std::map<UUID, SnapshotMount::Mounted>& mounted() const { return mounted_; }
    const std::optional<std::string>& mountIssue() const { return mountIssue_; }
    const std::optional<GoogleAuth>& auth() const { return auth_; }
    const std::string& credentialProject() const { return credentialProject_; }
    bool showSettings() const { return showSettings_; }
    int settingsTab() const { return settingsTab_; }
    bool showNewUnit() const { return showNewUnit_; }
    const std::set<std::string>& availableCredentials() const { return availableCredentials_; }
    bool startAtLogin() const { return startAtLogin_; }
    bool loginRequiresApproval() const { return loginRequiresApproval_; }
    // Why this installation cannot start at login at all; none when it can. Fixed at start-up.
    const std::optional<std::string>& loginUnavailable() const { return loginUnavailable_; }

    // ---- What views change directly

    // Selects a unit (or none). A change empties the snapshot list, its figures and the destination
    // issue at once and lists the new selection; the same selection again does nothing.
    void select(std::optional<UUID> id);
    void setSelectedUnitID(std::optional<UUID> id);
    void setSnapshots(std::vector<Snapshot> snapshots);
    void setStorageUsage(BackupStorageUsage usage);
    void setDestinationIssue(std::optional<std::string> issue);
    void setErrorMessage(std::optional<std::string> message);
    void setMountIssue(std::optional<std::string> issue);
    void setOperationMountIssue(std::optional<std::string> issue);
    void setShowSettings(bool show);
    void setSettingsTab(int tab);
    void setShowNewUnit(bool show);
    // Cancels the running backup task or sign-in task; nothing when there is none.
    void cancelBackup();
    void cancelSignIn();

    // ---- Plain fields

    bool hasBackupTask() const { return backupCancel_ != nullptr; }
    bool hasSignInTask() const { return signInCancel_ != nullptr; }
    const std::filesystem::path& dataDirectory() const { return dataDirectory_; }
    const std::optional<std::filesystem::path>& rclone() const { return rclone_; }
    bool configurationIsReadable() const { return configurationIsReadable_; }
    // Why start-up left the configuration unreadable; kept for the life of the process, while
    // errorMessage() is cleared once the user has read it.
    const std::optional<std::string>& startUpIssue() const { return startUpIssue_; }
    bool processingEmail() const { return processingEmail_; }
    const std::optional<std::string>& operationMountIssue() const { return operationMountIssue_; }
    bool reconciling() const { return reconciling_; }
    const AppEnvironment& environment() const { return environment_; }
    // The controller's tasks and worker pool; views that list Drive start their work here.
    TaskScope& tasks() { return tasks_; }

    // ---- Derived values

    // The selected unit's theme; blue when nothing (or nothing existing) is selected.
    AccentTheme accent() const;
    // Records that want an e-mail not yet sent, outside running ones.
    int pendingEmails() const;
    // The first unit with the id; valid until the configuration next changes.
    const SyncUnit* unit(const UUID& id) const;
    const SyncUnit* selectedUnit() const;
    const GoogleAccount* account(const std::string& id) const;
    // The current moment and calendar of the environment's clock.
    Date now() const { return environment_.now(); }
    CalendarContext calendar() const { return environment_.calendar(); }

    // ---- Start-up and persistence

    // Writes the configuration to "Configuration.json"; throws, and writes nothing, while the
    // configuration is unreadable.
    void persist();
    // Asks the credential store about every account; publishes only a changed set.
    void refreshCredentialAvailability();

    // ---- Backup runs and the scheduler

    // Starts one backup of the unit when none runs; returns at once.
    void run(const SyncUnit& unit, std::int64_t missedRuns);
    // The unit’s destination folder, renewing a stale bookmark (which saves); examined on the
    // worker pool. The awaiting caller gets its failure.
    Task<std::filesystem::path> destination(SyncUnit unit);
    // The scheduler step: at most one due unit started, then the e-mail pass.
    void tick();
    // Ends the running backup's child processes (rclone) at once with SIGKILL, for a quit that
    // has waited long enough for a cancelled run; the run's record stays as saved. Returns how
    // many were ended.
    int endRunProcesses();

    // ---- OAuth client and accounts

    void importClient();
    void useBundledClient();
    // Whether the installation brings its own OAuth client ("GoogleOAuth.json" among its
    // resources), as found at start-up.
    bool buildHasClient() const { return buildHasClient_; }
    // Signs an account in through the browser (or, without a client, asks for a client file).
    void connectAccount(bool email, const std::optional<GoogleAccount>& account);
    void removeAccount(const GoogleAccount& account);

    // ---- Units

    // The defaults of a new backup: daily at 09:00, history kept forever, blue, a summary after
    // every snapshot.
    static SyncUnit newUnit(std::string name, std::string accountID, DriveLocation source,
                            const std::filesystem::path& destination, Bytes bookmark, Date now,
                            const CalendarContext& calendar);
    // A chosen destination with its links resolved, on the worker pool (it may be a slow share).
    // Throws BackupError for a folder Google Drive keeps in sync.
    Task<std::filesystem::path> resolveDestination(std::filesystem::path chosen);
    // Makes the destination reference on the worker pool, then adds newUnit() with addUnit(). The
    // awaiting caller gets its failure.
    Task<void> createUnit(std::string name, std::string accountID, DriveLocation source,
                          std::filesystem::path destination);
    // Creates the repository (on the worker pool: a destination may be a slow share), stores and
    // selects the unit, then starts its first run. The awaiting caller gets its failure.
    Task<void> addUnit(SyncUnit unit, std::filesystem::path destination);
    void updateUnit(const SyncUnit& unit);
    void removeUnit(const SyncUnit& unit);
    // Opens a web page the user asked for, such as a backup's folder in Google Drive.
    void openWebPage(const std::string& address);

    // ---- Snapshots, restore and mounts

    // Lists the selected unit's repository in the background and publishes it while the unit is
    // still selected.
    Task<void> refreshSnapshots();
    void restore(const Snapshot& snapshot);
    void explore(const Snapshot& snapshot);
    void eject(const UUID& snapshotID);
    void openMounted(const UUID& snapshotID);
    // A reconciliation after a short pause; a burst of requests gives one.
    void scheduleMountReconcile();

    // ---- Login item

    void setLogin(bool enabled);

    // ---- Summary e-mails

    // Validates and stores the settings. Throws BackupError with the first failing check's text.
    void saveEmail(const EmailSettings& settings);
    // Makes every pending record due now and starts a pass.
    void retryEmails();
    // The e-mail pass: immediate e-mails, then digests; returns at once while another runs.
    Task<void> deliverPendingEmails();

signals:
    void configurationChanged();
    void selectedUnitIDChanged();
    void snapshotsChanged();
    void storageUsageChanged();
    void destinationIssueChanged();
    void activeUnitIDChanged();
    void progressChanged();
    void errorMessageChanged();
    void isConnectingChanged();
    void isExploringChanged();
    void mountedChanged();
    void mountIssueChanged();
    void authChanged();
    void credentialProjectChanged();
    void showSettingsChanged();
    void settingsTabChanged();
    void showNewUnitChanged();
    void availableCredentialsChanged();
    void startAtLoginChanged();
    void loginRequiresApprovalChanged();
    // After any published change.
    void changed();

private:
    // Announces a change of the configuration (after it happened).
    void configurationDidChange();
    // Publishes the selection; when it changed, empties what belonged to the previous one (each
    // announced only when it changed). True when it changed.
    bool changeSelection(std::optional<UUID> id);
    // Sets a published member and announces it when the value differs.
    template <class T>
    void publish(T& member, T value, void (AppStore::*signal)());
    void announce(void (AppStore::*signal)());

    // Start-up
    void startUp();
    void runGuardedStartUp();
    void loadClient(const std::filesystem::path& file);
    // Makes a client the one in use: a new authorisation object and its project.
    void useClient(OAuthClient client);
    std::optional<std::filesystem::path> bundledClient() const;
    void startClockAndObservers();
    Task<void> firstRefreshAndTick();
    Task<void> unmountFollowUp();

    // Backup runs
    Task<void> backupTask(SyncUnit unit, RunRecord record, std::optional<GoogleAuth> auth, std::filesystem::path rclone,
                          std::shared_ptr<LinkedCancellation> cancel);
    // Destination, engine run and prune; gives the record with the run's outcome.
    Task<RunRecord> takeSnapshot(SyncUnit unit, RunRecord record, GoogleAuth auth, std::filesystem::path rclone,
                                 CancellationToken cancel);
    // Writes the ended run back by id, sets its unit's next due time and saves.
    void recordRunEnd(RunRecord record, const SyncUnit& captured);
    // Drops run records, oldest first, until at least `bytes` of the saved file are gone:
    // finished ones first, then those whose summary is still to be sent (which then never is).
    // Records of runs under way stay.
    static void dropOldestRuns(std::vector<RunRecord>& runs, std::size_t bytes);
    // Accounts
    void importClient(const ChooserRequest& request);
    // Reads, checks and copies a chosen client file off the GUI thread, then uses it.
    Task<void> importClientTask(std::filesystem::path file);
    Task<void> signInTask(bool email, std::optional<GoogleAccount> account, GoogleAuth auth,
                          std::shared_ptr<LinkedCancellation> cancel);
    // The sign-in's browser opener: runs the GUI opener from the worker that asks. Without a
    // browser the address is shown for the user to open, and the sign-in waits for it.
    URLOpener workerOpener() const;
    // Opens a folder the user asked to see; when no file manager opens, says where it is.
    void showInFileManager(const std::filesystem::path& folder, const std::string& notShown);
    // Snapshots, restore and mounts
    Task<void> addUnitFollowUp(SyncUnit unit);
    Task<void> refreshAfterRemoval();
    Task<void> restoreTask(Snapshot snapshot, SyncUnit unit, std::filesystem::path folder);
    Task<void> exploreTask(Snapshot snapshot, SyncUnit unit);
    // Our own work on the mount registry: a reconciliation, or a call of another click.
    bool ownMountWorkRunning() const;
    Task<void> ownMountWorkEnded();
    // A mount, eject or open the user started, tried again while it meets our own mount work
    // holding the registry (a reconciliation follows every mount and eject): after that work ends,
    // four tries in all. `attempt` lives in this call's frame through every try, so a lambda
    // coroutine's captures outlive each one. Gives the last failure, or nothing on success.
    Task<std::optional<Failure>> pastOwnMountWork(std::function<Task<void>()> attempt);
    Task<void> openMountedTask(UUID id);
    Task<void> ejectTask(SnapshotMount::Mounted entry);
    Task<void> reconcileRequest(std::uint64_t generation);
    Task<void> reconcileMounts();
    void applyReconciliation(const SnapshotMount::Reconciliation& result);
    // The list, its figures and the listing's issue, each announced only when it changed.
    void publishSnapshotList(std::vector<Snapshot> list, BackupStorageUsage usage, std::optional<std::string> issue);
    // Adds or replaces one entry of `mounted`.
    void storeMounted(const SnapshotMount::Mounted& entry);
    // Shows a mount or eject failure in the banner and keeps it there across reconciliations.
    void showOperationMountIssue(std::optional<std::string> issue);
    // The listed snapshot read again with its entries, for a restore or a mount; runs on a worker.
    static Snapshot publishedSnapshot(const BackupRepository& repository, const Snapshot& listed);
    // A restore or mount of a snapshot that history cleanup (or the user) removed meanwhile.
    static constexpr const char* snapshotGoneMessage =
        "This snapshot is no longer in the backup. It may have been removed by history cleanup.";
    // E-mails
    Task<void> deliverImmediateEmails();
    Task<void> deliverDigests();
    Task<void> runEmailPass();
    // Settings a pass may send with: Gmail, and the sender's tokens are stored.
    bool canSendWith(const EmailSettings& settings) const;
    // Saves; a failure shows in errorMessage and the caller goes on (the e-mail pass, retrying).
    void persistReportingFailure();
    // One Gmail send on the pool under the shutdown token; `compose` runs there too.
    Task<void> sendSummary(std::function<EmailMessage()> compose, UUID id, EmailSettings settings);

    AppEnvironment environment_;

    // Published
    AppConfiguration configuration_;
    std::optional<UUID> selectedUnitID_;
    std::vector<Snapshot> snapshots_;
    BackupStorageUsage storageUsage_;
    std::optional<std::string> destinationIssue_;
    std::optional<UUID> activeUnitID_;
    std::string progress_;
    std::optional<std::string> errorMessage_;
    bool isConnecting_ = false;
    bool isExploring_ = false;
    std::map<UUID, SnapshotMount::Mounted> mounted_;
    std::optional<std::string> mountIssue_;
    std::optional<GoogleAuth> auth_;
    std::string credentialProject_;
    bool showSettings_ = false;
    int settingsTab_ = 0;
    bool showNewUnit_ = false;
    std::set<std::string> availableCredentials_;
    bool startAtLogin_ = false;
    bool loginRequiresApproval_ = false;
    std::optional<std::string> loginUnavailable_;

    // Plain fields
    std::filesystem::path dataDirectory_;
    std::optional<std::filesystem::path> rclone_;
    BackupEngine engine_;
    std::shared_ptr<SnapshotMount> mounts_;
    std::shared_ptr<GoogleSignIn> signIn_;
    std::shared_ptr<LinkedCancellation> backupCancel_;  // the running backup task
    std::shared_ptr<LinkedCancellation> signInCancel_;  // the running sign-in task
    QTimer timer_;
    bool processingEmail_ = false;
    bool configurationIsReadable_ = true;
    bool buildHasClient_ = false;
    std::optional<std::string> startUpIssue_;
    std::unique_ptr<RepositoryLock> lifetimeLock_;
    std::uint64_t reconcileGeneration_ = 0;  // the pending request is the one of this number
    bool reconcileTaskPending_ = false;
    bool reconciling_ = false;
    bool reconcileQueued_ = false;
    int mountCalls_ = 0;  // calls into the mount component running on workers
    std::optional<std::string> operationMountIssue_;

    // Last: shut down first, while everything above is still alive.
    TaskScope tasks_;
};

template <class T>
void AppStore::publish(T& member, T value, void (AppStore::*signal)()) {
    if (member == value) return;
    member = std::move(value);
    announce(signal);
}

}  // namespace dorovuzeze
