/*
 * Surrounds a store under test with fakes that record and steer what it does, and drives its tasks
 * from the test's thread. The environment redirects the data and cache folders through environment
 * variables and puts the fakes into the AppEnvironment from which makeStore() builds the store, so
 * adjustments belong before that call. The opener, inhibitor, clock and mount system guard their
 * records with a mutex and give out copies. Store work is spawned on its task scope, while
 * waitUntil keeps Qt's event loop turning until the work reports its end.
 */
#include "AppTestSupport.hpp"

#include <atomic>
#include <cstdlib>

#include <QCoreApplication>
#include <QTest>

#include "FixtureSource.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze::test {

ScopedVariable::ScopedVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // The old value is copied at once, because the pointer from getenv may not outlive the setenv
    // below. A variable that was not set leaves previous_ empty, and the destructor then removes
    // it instead of setting it to an empty text.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// Two objects for the same variable must end in reverse order of their making, or the older value
// is overwritten by the younger object's.
ScopedVariable::~ScopedVariable() {
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

bool RecordingOpener::openURL(const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        urls_.push_back(url);
    }
    // The lock is already released here, so the browser callback may take its time or ask for
    // urls() without a deadlock.
    if (browser) return browser(url);
    return opens;
}

bool RecordingOpener::openFolder(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    folders_.push_back(folder);
    return opensFolders;
}

std::vector<std::string> RecordingOpener::urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

std::vector<fs::path> RecordingOpener::folders() const {
    std::lock_guard lock(mutex_);
    return folders_;
}

std::optional<fs::path> ScriptedChooser::chooseFile(const ChooserRequest& request) {
    fileRequests.push_back(request);
    // The request is recorded before the callback and the answer is taken after it, so the
    // callback can see the request and still add a path. An empty queue means cancelled, and so
    // does a queued std::nullopt, which lets a test cancel between two paths.
    if (whileChoosing) whileChoosing();
    if (files.empty()) return std::nullopt;
    auto answer = files.front();
    files.pop_front();
    return answer;
}

std::optional<fs::path> ScriptedChooser::chooseFolder(const ChooserRequest& request) {
    folderRequests.push_back(request);
    if (whileChoosing) whileChoosing();
    if (folders.empty()) return std::nullopt;
    auto answer = folders.front();
    folders.pop_front();
    return answer;
}

void FakeLoginItems::registerApp() {
    ++registers;
    // The attempt is counted even when it fails, but the status is left as it was.
    if (failure) throw BackupError(*failure);
    // Registering need not end in enabled: a test chooses the resulting status through
    // afterRegister.
    current = afterRegister;
}

void FakeLoginItems::unregister() {
    ++unregisters;
    if (failure) throw BackupError(*failure);
    current = Status::notRegistered;
}

namespace {
class RecordedActivity : public SleepInhibitor::Activity {
public:
    explicit RecordedActivity(std::function<void()> end) : end_(std::move(end)) {}
    // The activity counts as ended when its owner lets go of it. The callback must not be empty,
    // since calling an empty std::function throws.
    ~RecordedActivity() override { end_(); }

private:
    std::function<void()> end_;
};
}  // namespace

std::unique_ptr<SleepInhibitor::Activity> RecordingInhibitor::begin(const std::string& reason) {
    {
        std::lock_guard lock(state_->mutex);
        ++state_->begun;
        ++state_->active;
        state_->reasons.push_back(reason);
    }
    // Called without the lock, so the callback can ask for begun() or reasons(), which already
    // include this activity.
    if (onBegin) onBegin();
    // The activity holds the shared state and not the inhibitor, so it may end after the inhibitor
    // is gone. Two activities begun and one ended give begun() 2 and active() 1.
    return std::make_unique<RecordedActivity>([state = state_] {
        std::lock_guard lock(state->mutex);
        --state->active;
    });
}

int RecordingInhibitor::begun() const {
    std::lock_guard lock(state_->mutex);
    return state_->begun;
}

int RecordingInhibitor::active() const {
    std::lock_guard lock(state_->mutex);
    return state_->active;
}

std::vector<std::string> RecordingInhibitor::reasons() const {
    std::lock_guard lock(state_->mutex);
    return state_->reasons;
}

Date ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::set(Date date) {
    std::lock_guard lock(mutex_);
    now_ = date;
}

void ManualClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    // Read and written under one lock, so a set() from another thread cannot be lost in between.
    now_ = now_.adding(seconds);
}

ProcessRunner::Result RecordingMountSystem::run(MountTool tool, const std::vector<std::string>& arguments,
                                                const CancellationToken& cancel) {
    // Only disk-image calls with a command are counted, by their first argument; everything else
    // goes straight to the real tools.
    if (tool == MountTool::diskImage && !arguments.empty()) {
        std::unique_lock lock(mutex_);
        ++calls_[arguments.front()];
        if (arguments.front() == "info") {
            // The call was counted before it waits. Waiting gives up the mutex, so the test can
            // still ask for counts or lift the hold, and the 10 ms limit is there because a
            // cancellation does not wake the condition variable.
            ++waiting_;
            while (hold_ && !cancel.isCancelled()) released_.wait_for(lock, std::chrono::milliseconds(10));
            --waiting_;
        }
    }
    // The lock ended with the block above, so a slow tool does not hold up other calls or the
    // counters.
    return real_->run(tool, arguments, cancel);
}

int RecordingMountSystem::diskImageCalls(const std::string& command) const {
    std::lock_guard lock(mutex_);
    // find is used because operator[] would insert an entry and is not available on a const map.
    const auto found = calls_.find(command);
    return found == calls_.end() ? 0 : found->second;
}

void RecordingMountSystem::holdInventory(bool hold) {
    {
        std::lock_guard lock(mutex_);
        hold_ = hold;
    }
    released_.notify_all();
}

int RecordingMountSystem::waitingInventories() const {
    std::lock_guard lock(mutex_);
    // Once the hold is lifted this is 0 at once, even if the held calls have not woken up to lower
    // the count themselves.
    return hold_ ? waiting_ : 0;
}

// Members are initialised in the order the class declares them: folder comes before the paths made
// from it, and cacheFolder_ before the variable naming it. Destruction runs backwards, so both
// variables are restored before the folder each points to goes away.
AppTestEnvironment::AppTestEnvironment()
    : dataDirectory(folder / "Data"), resources(folder / "Resources"),
      clock(std::make_shared<ManualClock>(Date::now())),
      mountTools(std::make_shared<RecordingMountSystem>(std::make_shared<LiveMountSystem>(ToolPaths::standard()))),
      dataVariable_("TAVO_DATA_DIR", (folder / "Data").string()),
      cacheVariable_("XDG_CACHE_HOME", cacheFolder_.path().string()) {
    fs::create_directories(resources);
    environment.resources = resources;
    environment.helpers = folder / "Helpers";
    // Unreachable unless a test points them at its fake server.
    environment.endpoints = GoogleEndpoints::at("http://127.0.0.1:9");
    environment.rcloneCandidates = {};
    environment.mountSystem = mountTools;
    environment.fileChooser = chooser;
    environment.opener = opener;
    environment.loginItems = loginItems;
    environment.sleepInhibitor = inhibitor;
    environment.workspace = workspace;
    // The clock is captured as a shared pointer: the store sees every move the test makes, and the
    // clock lives as long as the function does.
    environment.now = [clock = clock] { return clock->now(); };
    // A fixed time zone and locale keep dates the same on whatever machine the tests run.
    environment.calendar = [] { return CalendarContext("Europe/Berlin", "en_US"); };
    environment.timings.tick = std::chrono::hours(1);  // tests tick by hand
    environment.timings.mountDebounce = std::chrono::milliseconds(35);
    environment.timings.unmountFollowUp = std::chrono::milliseconds(70);
    environment.timings.ejectFollowUp = std::chrono::milliseconds(70);
    environment.timings.shutdownWait = std::chrono::seconds(5);
}

std::unique_ptr<AppStore> AppTestEnvironment::makeStore() { return std::make_unique<AppStore>(environment); }

// The texts are joined without escaping, so they must not contain quotes or backslashes. Without a
// project the key is left out altogether, not written as null.
std::string AppTestEnvironment::clientDocument(const std::string& clientID,
                                               const std::optional<std::string>& projectID) {
    std::string installed = "{\"client_id\":\"" + clientID + "\",\"client_secret\":\"secret\"";
    if (projectID) installed += ",\"project_id\":\"" + *projectID + "\"";
    installed += ",\"auth_uri\":\"https://accounts.google.com/o/oauth2/auth\"}";
    return "{\"installed\":" + installed + "}";
}

void AppTestEnvironment::writeBundledClient(const std::optional<std::string>& projectID) {
    writeTextFile(resources / "GoogleOAuth.json", clientDocument("bundled.apps.googleusercontent.com", projectID));
}

void AppTestEnvironment::writeConfiguration(const AppConfiguration& configuration) {
    writeConfigurationText(encodeJSON(configuration, true));
}

// The text is stored as it stands, so a test can also write a document that does not parse.
void AppTestEnvironment::writeConfigurationText(const std::string& text) {
    fs::create_directories(dataDirectory);
    writeTextFile(dataDirectory / "Configuration.json", text);
}

std::string AppTestEnvironment::configurationText() const { return readTextFile(dataDirectory / "Configuration.json"); }

AppConfiguration AppTestEnvironment::storedConfiguration() const {
    return JSONFile::read<AppConfiguration>(dataDirectory / "Configuration.json");
}

PrivateSessionBus::PrivateSessionBus() : daemon_(std::make_unique<QProcess>()) {
    daemon_->setProgram("dbus-daemon");
    // With --nofork the daemon stays the direct child, so ending the process ends the bus. The
    // address goes to standard output, and separate channels keep error messages out of it.
    daemon_->setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1"});
    daemon_->setProcessChannelMode(QProcess::SeparateChannels);
    daemon_->start();
    if (!daemon_->waitForStarted(5'000)) {
        failure = "dbus-daemon could not be started: " + daemon_->errorString().toStdString();
        return;
    }
    // Output can arrive in pieces, so reading goes on until a whole line is there; the loop also
    // ends after 5 seconds of silence or when the daemon exits.
    while (!daemon_->canReadLine() && daemon_->waitForReadyRead(5'000)) {
    }
    address_ = daemon_->readLine().trimmed().toStdString();
    if (address_.empty()) failure = "dbus-daemon printed no address: " + daemon_->readAllStandardError().toStdString();
}

PrivateSessionBus::~PrivateSessionBus() {
    if (daemon_->state() == QProcess::NotRunning) return;
    daemon_->terminate();
    // A daemon that ignores the request for 5 seconds is killed, and the wait after it lets the
    // process end before its QProcess is destroyed.
    if (!daemon_->waitForFinished(5'000)) daemon_->kill();
    daemon_->waitForFinished(5'000);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // This keeps the loop from running at full speed, and it delivers deferred deletions,
        // which processEvents alone can leave pending.
        QTest::qWait(1);
    }
    return true;
}

std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return describe(error);
    }
    return "(no error)";
}

namespace {
Task<void> flagged(Task<void> task, std::shared_ptr<bool> done) {
    // Every exception is swallowed so that the flag is set however the task ends; a test that
    // needs the error uses failureOfTask.
    try {
        co_await task;
    } catch (...) {
    }
    *done = true;
}
}  // namespace

std::shared_ptr<bool> begin(AppStore& store, Task<void> task) {
    // The flag is shared with the task, which may still set it after a caller has given up
    // waiting.
    auto done = std::make_shared<bool>(false);
    store.tasks().spawn(flagged(std::move(task), done));
    return done;
}

bool complete(AppStore& store, Task<void> task, std::chrono::milliseconds timeout) {
    const auto done = begin(store, std::move(task));
    return waitUntil([&] { return *done; }, timeout);
}

namespace {
Task<void> capturingFailure(Task<void> task, std::shared_ptr<std::optional<std::string>> failure) {
    try {
        co_await task;
        *failure = "(no error)";
    } catch (const std::exception& error) {
        *failure = describe(error);
    }
}
}  // namespace

std::string failureOfTask(AppStore& store, Task<void> task, std::chrono::milliseconds timeout) {
    // Empty means still running, and a text means ended. As the task shares ownership, it can
    // write its result even after this function has returned on a timeout.
    auto failure = std::make_shared<std::optional<std::string>>();
    store.tasks().spawn(capturingFailure(std::move(task), failure));
    if (!waitUntil([&] { return failure->has_value(); }, timeout)) return "(not finished)";
    return **failure;
}

bool settle(AppStore& store, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return store.tasks().runningTasks() == 0; }, timeout);
}

namespace {

Task<void> occupyWorker(TaskScope& tasks, std::shared_future<void> until, std::shared_ptr<std::atomic<int>> held) {
    // The job reports that it has a worker and then blocks it until the future is ready.
    auto wait = [until, held] {
        ++*held;
        until.wait();
    };
    co_await tasks.onWorker(wait);
}

}  // namespace

HeldWorkers::HeldWorkers(AppStore& store, int workers) {
    const std::shared_future<void> until = release_.get_future().share();
    const auto held = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < workers; ++i) store.tasks().spawn(occupyWorker(store.tasks(), until, held));
    // All jobs must be running at the same time to reach the count. If more are asked for than the
    // store has workers, the rest stay queued, the wait times out and holding() is false; if
    // fewer, some workers stay free.
    holding_ = waitUntil([&] { return held->load() == workers; });
}

void HeldWorkers::release() {
    // The destructor calls this again after an explicit release, and setting a promise twice
    // throws.
    if (released_) return;
    released_ = true;
    release_.set_value();
}

std::vector<Snapshot> backUp(const SyncUnit& unit, const fs::path& destination,
                             const std::vector<std::map<std::string, std::string>>& trees) {
    BackupRepository(destination, unit.id).initialize();
    std::vector<Snapshot> made;
    for (const auto& tree : trees) {
        // A new drive folder per tree, so a file left out of the next tree is really missing from
        // that snapshot's source.
        TestFolder drive;
        FixtureSource source(drive / "Drive");
        for (const auto& [path, content] : tree) {
            // A key such as "Photos/" makes the folder "Photos", which is how a tree can hold an
            // empty folder.
            if (path.ends_with("/"))
                source.makeFolder(path.substr(0, path.size() - 1));
            else
                source.write(path, content);
        }
        made.push_back(BackupEngine().run(unit, destination, source, [](const std::string&) {}));
    }
    return made;
}

RunRecord makeRun(const SyncUnit& unit, RunOutcome outcome, bool notify, bool sent) {
    RunRecord record(unit, ann().email, notify);
    record.outcome = outcome;
    record.emailSent = sent;
    return record;
}

SyncUnit makeUnit(const std::string& name, const std::string& accountID, const fs::path& destination) {
    // The identifier is random, so two units made with the same name and account are still
    // different units.
    return SyncUnit(UUID::random(), name, accountID, DriveLocation{"root", "My Drive", std::nullopt},
                    destination.string(), {}, BackupSchedule{}, std::nullopt, AccentTheme::blue,
                    NotificationPolicy::all);
}

}  // namespace dorovuzeze::test
