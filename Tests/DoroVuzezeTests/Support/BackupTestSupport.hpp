#pragma once
// A controller ready for real backup runs: one connected account with a stored token, a unit of
// one Drive folder with an initialised destination, the fake Google server (token, Drive, and
// Gmail accepting the account's token) and the fake rclone at the outer boundary, and the clock
// at a fixed Monday morning.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppTestSupport.hpp"
#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerDrive.hpp"
#include "FakeRclone.hpp"
#include "TestMoments.hpp"

namespace dorovuzeze::test {

// Holds requests of the fake server until it is opened; opens itself when it goes.
class Gate {
public:
    ~Gate() { open(); }
    void open();
    // Run by a held request: counts it, then waits until the gate is open.
    void pass();
    int arrived() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    int arrived_ = 0;
};

// The audit of a repository: the paths of published snapshots' files whose object is missing, not
// of its stored size or not of the content its digest names ("<snapshot id>/<path>"). Empty: every
// snapshot can be restored whole.
std::vector<std::string> missingObjects(const BackupRepository& repository);

class BackupScene {
public:
    static constexpr Date start = mondayMorning;

    BackupScene();

    AppTestEnvironment env;
    FakeGoogleServer server;
    FakeDrive& drive;
    FakeRclone rclone;
    GoogleAccount account = ann();
    // Written by launch(): one account and `unit`, e-mail off.
    AppConfiguration configuration;
    // Daily at 03:00, next due tomorrow; its Drive folder is "folder-<name>".
    SyncUnit unit;
    std::unique_ptr<AppStore> store;  // last: it goes first

    // A further unit of its own Drive folder and destination (initialised), added to `configuration`.
    SyncUnit addUnit(const std::string& name);
    // A file in Drive as Drive lists it, and the content rclone writes for it.
    void put(const std::string& id, const std::string& name, const std::string& parent, const std::string& content);
    // `count` small files in the unit's folder.
    void putFiles(const SyncUnit& unit, int count);
    std::string folderOf(const SyncUnit& unit) const { return "folder-" + unit.name; }
    std::filesystem::path destinationOf(const SyncUnit& unit) const { return unit.destinationPath; }

    // Requests of `method` to paths matching `pattern` wait at the gate, then get `answer`'s reply.
    void hold(const std::string& method, const std::string& pattern, Gate& gate, FakeGoogleServer::Handler answer);
    // Gmail's own answer to a send.
    FakeReply sendAnswer(const FakeRequest& request);

    // Writes the configuration, stores the account's token and starts the controller; returns
    // once start-up's own tasks have ended.
    AppStore& launch();
    // No backup runs and no backup task is held.
    bool idle() const;
    bool waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Runs the unit by hand and waits for the run's end; the record as the controller holds it.
    RunRecord runToEnd(const SyncUnit& unit, std::int64_t missedRuns = 0);
    // The record with this id, from memory or from the file.
    static const RunRecord* find(const std::vector<RunRecord>& runs, const UUID& id);
    // The unit's published snapshots, read from its repository.
    std::vector<Snapshot> repositorySnapshots(const SyncUnit& unit) const;
};

}  // namespace dorovuzeze::test
