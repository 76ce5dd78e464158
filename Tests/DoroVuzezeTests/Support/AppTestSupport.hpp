#pragma once
// The controller's environment for tests: a private data directory (TAVO_DATA_DIR), a resource
// folder, fakes behind every desktop seam, a clock the test moves, and short timings. The fake
// Google server and fake rclone of Tests/Support stand at the outer boundary.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QProcess>

#include "Controller/AppStore.hpp"
#include "TestAccounts.hpp"
#include "TestSupport.hpp"

namespace dorovuzeze::test {

// Every save's refusal while the configuration is unreadable.
inline constexpr const char* unreadableMessage =
    "Configuration could not be loaded. It has been preserved; automatic backups are paused.";

// Sets an environment variable for the life of the object, restoring the previous value after.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::optional<std::string>& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Records what was opened; web pages can be handed on (to the fake browser).
class RecordingOpener : public Opener {
public:
    bool openURL(const std::string& url) override;
    bool openFolder(const std::filesystem::path& folder) override;

    std::vector<std::string> urls() const;
    std::vector<std::filesystem::path> folders() const;
    // Answers web pages instead of recording only (e.g. FakeBrowser::opener()).
    std::function<bool(const std::string&)> browser;
    bool opens = true;
    // Whether a file manager opens folders (each is recorded either way).
    bool opensFolders = true;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
    std::vector<std::filesystem::path> folders_;
};

// Answers each chooser request with the next prepared path (nothing: the user cancelled).
class ScriptedChooser : public FileChooser {
public:
    std::optional<std::filesystem::path> chooseFile(const ChooserRequest& request) override;
    std::optional<std::filesystem::path> chooseFolder(const ChooserRequest& request) override;

    // Runs while a chooser is open, as the event loop of a modal dialog does (timers, finished
    // work, a refresh publishing its list).
    std::function<void()> whileChoosing;
    std::deque<std::optional<std::filesystem::path>> files;
    std::deque<std::optional<std::filesystem::path>> folders;
    std::vector<ChooserRequest> fileRequests;
    std::vector<ChooserRequest> folderRequests;
};

class FakeLoginItems : public LoginItemService {
public:
    Status status() override { return current; }
    void registerApp() override;
    void unregister() override;
    void openSystemSettingsLoginItems() override { ++settingsOpened; }
    std::optional<std::string> unavailableReason() const override { return unavailable; }

    Status current = Status::notRegistered;
    // What registering leads to.
    Status afterRegister = Status::enabled;
    std::optional<std::string> failure;      // registering and unregistering throw this
    std::optional<std::string> unavailable;  // this installation cannot start at login
    int registers = 0;
    int unregisters = 0;
    int settingsOpened = 0;
};

class RecordingInhibitor : public SleepInhibitor {
public:
    std::unique_ptr<Activity> begin(const std::string& reason) override;
    int begun() const;
    int active() const;
    std::vector<std::string> reasons() const;
    // Called on the GUI thread as each activity begins, before it is handed out.
    std::function<void()> onBegin;

private:
    struct State {
        std::mutex mutex;
        int begun = 0;
        int active = 0;
        std::vector<std::string> reasons;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A clock the test sets and moves.
class ManualClock {
public:
    explicit ManualClock(Date start) : now_(start) {}
    Date now() const;
    void set(Date date);
    void advance(double seconds);

private:
    mutable std::mutex mutex_;
    Date now_;
};

// The real mount tools with every call counted; the disk-image helper's "info" calls (one per
// reconciliation) can be held back to keep a reconciliation running.
class RecordingMountSystem : public SnapshotMountSystem {
public:
    explicit RecordingMountSystem(std::shared_ptr<SnapshotMountSystem> real) : real_(std::move(real)) {}
    ProcessRunner::Result run(MountTool tool, const std::vector<std::string>& arguments,
                              const CancellationToken& cancel) override;

    // Disk-image helper calls that began with `command` ("info", "create", "attach", "detach").
    int diskImageCalls(const std::string& command) const;
    // While held, "info" calls wait (until released or cancelled).
    void holdInventory(bool hold);
    int waitingInventories() const;

private:
    std::shared_ptr<SnapshotMountSystem> real_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::map<std::string, int> calls_;
    bool hold_ = false;
    int waiting_ = 0;
};

// Everything a controller under test needs. Build the store with `makeStore()`.
class AppTestEnvironment {
public:
    AppTestEnvironment();

    TestFolder folder;
    std::filesystem::path dataDirectory;  // folder / "Data" (not created)
    std::filesystem::path resources;      // folder / "Resources" (created, empty)
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<ScriptedChooser> chooser = std::make_shared<ScriptedChooser>();
    std::shared_ptr<FakeLoginItems> loginItems = std::make_shared<FakeLoginItems>();
    std::shared_ptr<RecordingInhibitor> inhibitor = std::make_shared<RecordingInhibitor>();
    std::shared_ptr<WorkspaceEvents> workspace = std::make_shared<WorkspaceEvents>();
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<RecordingMountSystem> mountTools;  // the real tools, counted
    AppEnvironment environment;                        // adjust before makeStore()

    std::unique_ptr<AppStore> makeStore();

    // Writes a Desktop-app client document into the resources folder ("GoogleOAuth.json").
    void writeBundledClient(const std::optional<std::string>& projectID = std::string("bundled-project"));
    static std::string clientDocument(const std::string& clientID, const std::optional<std::string>& projectID);
    // Writes "Configuration.json" into the data directory (creating it).
    void writeConfiguration(const AppConfiguration& configuration);
    void writeConfigurationText(const std::string& text);
    std::string configurationText() const;
    AppConfiguration storedConfiguration() const;

private:
    ScopedVariable dataVariable_;
    // History caches go to a folder of the test's own, beside `folder`: not the user's, and not
    // among the files a test expects to stay as they are.
    TestFolder cacheFolder_;
    ScopedVariable cacheVariable_;
};

// A session bus of the test's own (dbus-daemon --session), stopped when the object ends.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when no bus could start; `failure` says why.
    const std::string& address() const { return address_; }
    std::string failure;

private:
    std::unique_ptr<QProcess> daemon_;
    std::string address_;
};

// Processes events until `done` holds; false after `timeout`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The description of whatever `action` throws, or "(no error)".
std::string failureOf(const std::function<void()>& action);

// Starts a task of the store; the flag turns true once it has ended.
std::shared_ptr<bool> begin(AppStore& store, Task<void> task);
// Runs a task of the store to its end (or `timeout`); false when it did not end in time.
bool complete(AppStore& store, Task<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs a task of the store to its end and gives the description of what it threw, or "(no error)".
std::string failureOfTask(AppStore& store, Task<void> task,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Waits until the store has no task running (start-up's refresh, tick and reconciliation included).
bool settle(AppStore& store, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Keeps every worker thread of the store busy from construction until release() (or the end of
// the object), so that work the store sends to them waits there: an operation is seen while it
// runs. Returns from construction once every worker is held.
class HeldWorkers {
public:
    HeldWorkers(AppStore& store, int workers);
    ~HeldWorkers() { release(); }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;

    // Whether every worker was held.
    bool holding() const { return holding_; }
    void release();

private:
    std::promise<void> release_;
    bool released_ = false;
    bool holding_ = false;
};

// Publishes one snapshot of the unit per tree with the real engine, making its repository when
// missing. Trees map relative paths to contents; a path ending in "/" is a folder. Returns the
// snapshots with their entries, oldest first.
std::vector<Snapshot> backUp(const SyncUnit& unit, const std::filesystem::path& destination,
                             const std::vector<std::map<std::string, std::string>>& trees);

// A run record of the unit for Ann's address with the given outcome and e-mail state.
RunRecord makeRun(const SyncUnit& unit, RunOutcome outcome, bool notify, bool sent);

// A unit of the configuration with the given name and account.
SyncUnit makeUnit(const std::string& name, const std::string& accountID, const std::filesystem::path& destination);

}  // namespace dorovuzeze::test
