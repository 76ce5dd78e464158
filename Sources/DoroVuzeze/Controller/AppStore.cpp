// The controller's state, start-up and persistence.
#include "Controller/AppStore.hpp"

#include <algorithm>
#include <future>

#include <QPointer>

#include "Google/Credentials.hpp"
#include "Model/Schedule.hpp"
#include "Processes/RcloneDriveSource.hpp"
#include "System/DataDirectory.hpp"
#include "System/Files.hpp"
#include "System/Formatting.hpp"
#include "System/JSONFile.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

constexpr const char* configurationFileName = "Configuration.json";
constexpr const char* importedClientFileName = "GoogleOAuth.json";
constexpr const char* unreadableConfigurationMessage =
    "Configuration could not be loaded. It has been preserved; automatic backups are paused.";
constexpr const char* interruptedRunDetail =
    "The app stopped before this snapshot finished. Any previously completed snapshots remain available.";

// Why the configuration file could not be read, naming the file, and what became of it: a user
// whose backups seem gone must learn that they are not.
std::string unreadableConfiguration(const fs::path& file, const std::exception& error) {
    std::string cause;
    if (dynamic_cast<const FileError*>(&error))
        cause = describe(error);  // names the file already
    else if (dynamic_cast<const DecodingError*>(&error))
        cause = "The file " + quoted(file.string()) + " could not be read: it isn\u2019t in the correct format.";
    else
        cause = "The file " + quoted(file.string()) + " could not be read: " + describe(error);
    return cause + " It was kept as it is, and backups are paused until DoroVuzeze can read it.";
}

}  // namespace

AppStore::AppStore(AppEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)),
      tasks_(environment_.workerThreads, environment_.timings.shutdownWait) {
    startUp();
}

AppStore::~AppStore() {
    timer_.stop();
    // Every task ends here, while the members it might name are still alive.
    tasks_.shutdown();
}

// ---------------------------------------------------------------------------------------------
// Publishing

void AppStore::announce(void (AppStore::*signal)()) {
    (this->*signal)();
    emit changed();
}

void AppStore::configurationDidChange() { announce(&AppStore::configurationChanged); }

void AppStore::setSelectedUnitID(std::optional<UUID> id) {
    publish(selectedUnitID_, id, &AppStore::selectedUnitIDChanged);
}

void AppStore::select(std::optional<UUID> id) {
    if (changeSelection(std::move(id))) tasks_.spawn(refreshSnapshots());
}

bool AppStore::changeSelection(std::optional<UUID> id) {
    if (selectedUnitID_ == id) return false;
    setSelectedUnitID(std::move(id));
    // Nothing of the previous backup may show against the new one, even for a moment.
    publishSnapshotList({}, BackupStorageUsage(), std::nullopt);
    return true;
}

void AppStore::setSnapshots(std::vector<Snapshot> snapshots) {
    snapshots_ = std::move(snapshots);
    announce(&AppStore::snapshotsChanged);
}

void AppStore::setStorageUsage(BackupStorageUsage usage) {
    storageUsage_ = std::move(usage);
    announce(&AppStore::storageUsageChanged);
}

void AppStore::setDestinationIssue(std::optional<std::string> issue) {
    publish(destinationIssue_, std::move(issue), &AppStore::destinationIssueChanged);
}

void AppStore::setErrorMessage(std::optional<std::string> message) {
    errorMessage_ = std::move(message);
    announce(&AppStore::errorMessageChanged);
}

void AppStore::setMountIssue(std::optional<std::string> issue) {
    publish(mountIssue_, std::move(issue), &AppStore::mountIssueChanged);
}

void AppStore::setOperationMountIssue(std::optional<std::string> issue) { operationMountIssue_ = std::move(issue); }

void AppStore::setShowSettings(bool show) { publish(showSettings_, show, &AppStore::showSettingsChanged); }
void AppStore::setSettingsTab(int tab) { publish(settingsTab_, tab, &AppStore::settingsTabChanged); }
void AppStore::setShowNewUnit(bool show) { publish(showNewUnit_, show, &AppStore::showNewUnitChanged); }

void AppStore::cancelBackup() {
    if (backupCancel_) backupCancel_->cancel();
}

void AppStore::cancelSignIn() {
    if (signInCancel_) signInCancel_->cancel();
}

// ---------------------------------------------------------------------------------------------
// Derived values

const SyncUnit* AppStore::unit(const UUID& id) const {
    for (const auto& candidate : configuration_.units) {
        if (candidate.id == id) return &candidate;
    }
    return nullptr;
}

const SyncUnit* AppStore::selectedUnit() const { return selectedUnitID_ ? unit(*selectedUnitID_) : nullptr; }

const GoogleAccount* AppStore::account(const std::string& id) const {
    for (const auto& candidate : configuration_.accounts) {
        if (candidate.id == id) return &candidate;
    }
    return nullptr;
}

AccentTheme AppStore::accent() const {
    const SyncUnit* selected = selectedUnit();
    return selected ? selected->accent() : AccentTheme::blue;
}

int AppStore::pendingEmails() const {
    int count = 0;
    for (const auto& run : configuration_.runs) {
        if (run.notify && !run.emailSent && run.outcome != RunOutcome::running) ++count;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Start-up

void AppStore::startUp() {
    // Step 1 and 2: the fixed components and the data directory, chosen once.
    rclone_ = RcloneDriveSource::locate(environment_.rcloneCandidates);
    dataDirectory_ = dataDirectoryPath();
    buildHasClient_ = bundledClient().has_value();
    if (environment_.loginItems) loginUnavailable_ = environment_.loginItems->unavailableReason();
    signIn_ = std::make_shared<GoogleSignIn>(workerOpener(), environment_.timings.signInTimeLimit);
    // Step 3: the mount component creates its folders when it first needs them.
    mounts_ = environment_.mountSystem
                  ? std::make_shared<SnapshotMount>(dataDirectory_ / "MountedSnapshots", environment_.mountSystem)
                  : std::make_shared<SnapshotMount>(dataDirectory_ / "MountedSnapshots");

    // Steps 4 to 14: the first failure ends the block; the file on disk stays untouched.
    try {
        runGuardedStartUp();
    } catch (const std::exception& error) {
        configurationIsReadable_ = false;
        errorMessage_ = describe(error);
        startUpIssue_ = errorMessage_;
    }

    // Steps 15 to 19 run after a failed block as well.
    startClockAndObservers();
    refreshCredentialAvailability();
    tasks_.spawn(firstRefreshAndTick());
    scheduleMountReconcile();
}

void AppStore::runGuardedStartUp() {
    createFolders(dataDirectory_, 0700);
    try {
        lifetimeLock_ = std::make_unique<RepositoryLock>(dataDirectory_ / ".application.lock", backupInUseMessage);
    } catch (const BackupError&) {
        // The lock's own words speak of a destination; this is the application's own folder.
        throw BackupError("DoroVuzeze could not open its data folder " + quoted(dataDirectory_.string()) +
                          ". Check that the folder belongs to you and that you may write to it.");
    }

    const fs::path file = dataDirectory_ / configurationFileName;
    // A save cut short by a kill left its temporary file (as large as the configuration); with the
    // lock held, no other instance is saving.
    removeUnfinishedAtomicWrites(file);
    if (linkStatus(file)) {
        try {
            configuration_ = JSONFile::read<AppConfiguration>(file, environment_.configurationSizeLimit);
        } catch (const std::exception& error) {
            throw BackupError(unreadableConfiguration(file, error));
        }
    }

    if (configuration_.schemaVersion != 1) {
        throw BackupError("This configuration needs a newer DoroVuzeze version.");
    }

    const Date startedAt = now();
    for (auto& record : configuration_.runs) {
        if (record.outcome != RunOutcome::running) continue;
        record.outcome = RunOutcome::interrupted;
        record.endedAt = startedAt;
        record.detail = interruptedRunDetail;
    }

    for (auto& unit : configuration_.units) {
        if (unit.isEnabled == false) {
            unit.schedule.frequency = ScheduleFrequency::manual;
            unit.nextRun.reset();
        }
        unit.isEnabled.reset();
    }

    if (!configuration_.units.empty()) selectedUnitID_ = configuration_.units.front().id;

    const fs::path imported = dataDirectory_ / importedClientFileName;
    if (configuration_.usesImportedClient && linkStatus(imported)) {
        loadClient(imported);
    } else if (const auto bundled = bundledClient()) {
        loadClient(*bundled);
    } else {
        configuration_.usesImportedClient = false;
    }

    const auto status =
        environment_.loginItems ? environment_.loginItems->status() : LoginItemService::Status::notRegistered;
    startAtLogin_ = status == LoginItemService::Status::enabled;
    loginRequiresApproval_ = status == LoginItemService::Status::requiresApproval;

    persist();
}

std::optional<fs::path> AppStore::bundledClient() const {
    const fs::path resource = environment_.resources / "GoogleOAuth.json";
    if (environment_.resources.empty() || !linkStatus(resource)) return std::nullopt;
    return resource;
}

void AppStore::loadClient(const fs::path& file) { useClient(OAuthClient::load(file)); }

void AppStore::useClient(OAuthClient client) {
    const std::string project = client.project_id.value_or("Google Cloud");
    auth_.emplace(std::move(client), environment_.endpoints);
    announce(&AppStore::authChanged);
    publish(credentialProject_, project, &AppStore::credentialProjectChanged);
}

void AppStore::startClockAndObservers() {
    timer_.setInterval(environment_.timings.tick);
    // The tick runs on a later turn of the event loop, never inside the timer callback.
    connect(&timer_, &QTimer::timeout, this,
            [this] { QMetaObject::invokeMethod(this, &AppStore::tick, Qt::QueuedConnection); });
    timer_.start();

    WorkspaceEvents* events = environment_.workspace.get();
    if (!events) return;
    auto tickAndReconcile = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                tick();
                scheduleMountReconcile();
            },
            Qt::QueuedConnection);
    };
    connect(events, &WorkspaceEvents::didWake, this, tickAndReconcile);
    connect(events, &WorkspaceEvents::didMount, this, tickAndReconcile);
    connect(events, &WorkspaceEvents::didUnmount, this, [this] { tasks_.spawn(unmountFollowUp()); });
}

Task<void> AppStore::firstRefreshAndTick() {
    co_await refreshSnapshots();
    tick();
}

Task<void> AppStore::unmountFollowUp() {
    scheduleMountReconcile();
    co_await tasks_.sleep(environment_.timings.unmountFollowUp);
    scheduleMountReconcile();
}

URLOpener AppStore::workerOpener() const {
    // The sign-in opens the browser from a worker; the opener belongs to the GUI thread.
    std::weak_ptr<TaskScope::Mailbox> mailbox = tasks_.mailbox();
    std::shared_ptr<Opener> opener = environment_.opener;
    CancellationToken shutdown = tasks_.shutdownToken();
    QPointer<AppStore> store(const_cast<AppStore*>(this));
    return [mailbox, opener, shutdown, store](const std::string& url) {
        auto box = mailbox.lock();
        if (!box || !opener) return false;
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> opened = answer->get_future();
        // Runs on the GUI thread, where the mailbox delivers only while the store lives.
        auto open = [store, opener, url, answer] {
            // Without a browser the user can still sign in by hand: the listener keeps waiting.
            if (!opener->openURL(url) && store) {
                store->setErrorMessage(
                    "Could not open your browser. To sign in, open this address in a browser on "
                    "this computer: " +
                    url);
            }
            answer->set_value(true);
        };
        if (!box->post(open)) return false;
        box.reset();
        while (opened.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            if (shutdown.isCancelled()) return false;
        }
        return opened.get();
    };
}

void AppStore::openWebPage(const std::string& address) {
    if (environment_.opener) environment_.opener->openURL(address);
}

void AppStore::showInFileManager(const fs::path& folder, const std::string& notShown) {
    if (!environment_.opener || environment_.opener->openFolder(folder)) return;
    setErrorMessage(notShown + " " + quoted(folder.string()) + ", but no file manager could be opened to show it.");
}

// ---------------------------------------------------------------------------------------------
// Persistence and credentials

void AppStore::persist() {
    if (!configurationIsReadable_) throw BackupError(unreadableConfigurationMessage);
    const fs::path file = dataDirectory_ / configurationFileName;
    const std::size_t limit = environment_.configurationSizeLimit;
    const std::optional<std::size_t> oversize = JSONFile::writeWithin(configuration_, file, limit);
    if (!oversize) return;

    // Start-up would refuse a larger file, and backups would stop for good: the run history
    // gives way, cut well below the limit so that the next cut is thousands of runs away.
    std::vector<RunRecord> runs = configuration_.runs;
    const std::size_t target = limit / 8 * 7;
    dropOldestRuns(configuration_.runs, *oversize - std::min(*oversize, target));
    if (!JSONFile::writeWithin(configuration_, file, limit)) {
        // Announced once the caller's own change is complete.
        QMetaObject::invokeMethod(
            this, [this] { configurationDidChange(); }, Qt::QueuedConnection);
        return;
    }
    // What is never dropped (units, accounts, settings, runs under way) is too large by itself:
    // the file that start-up reads stays, and the caller reports the failure.
    configuration_.runs = std::move(runs);
    throw BackupError("The configuration could not be saved: its backups, accounts and settings take more than " +
                      formatByteCount(static_cast<std::int64_t>(limit)) + ". Remove a backup, then try again.");
}

void AppStore::refreshCredentialAvailability() {
    std::set<std::string> available = availableCredentials_;
    std::set<std::string> configured;
    for (const auto& account : configuration_.accounts) {
        configured.insert(account.id);
        try {
            if (AppCredentials::contains(GoogleAuth::storageIdentifier(account.id))) {
                available.insert(account.id);
            } else {
                available.erase(account.id);
            }
        } catch (const std::exception&) {
            // The account keeps its previous availability.
        }
    }
    std::erase_if(available, [&](const std::string& id) { return !configured.contains(id); });
    publish(availableCredentials_, std::move(available), &AppStore::availableCredentialsChanged);
}

}  // namespace dorovuzeze
