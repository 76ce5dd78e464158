/*
 * Builds the scene that backup tests run in and drives it. The constructor joins the clock, the
 * fake servers and one account with its unit; tests then add units and files, and launch() writes
 * the configuration and token before it makes the store. From then on runs go through the store,
 * while a Gate can hold a chosen server request in place so that a test can look at a run midway.
 */
#include "BackupTestSupport.hpp"

#include <gtest/gtest.h>

#include "FakeGoogleServerAuth.hpp"
#include "FakeGoogleServerGmail.hpp"
#include "System/Digest.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze::test {

void Gate::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

void Gate::pass() {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so that arrived() already reports a request that is still held. The
    // wait gives up the mutex, which lets arrived() and open() take it meanwhile.
    ++arrived_;
    opened_.wait(lock, [&] { return open_; });
}

int Gate::arrived() const {
    std::lock_guard lock(mutex_);
    return arrived_;
}

std::vector<std::string> missingObjects(const BackupRepository& repository) {
    std::vector<std::string> missing;
    for (const Snapshot& snapshot : repository.snapshots()) {
        for (const SnapshotEntry& entry : snapshot.entries) {
            if (entry.source.isDirectory) continue;
            // hasObject comes first, so the digest is computed only for an object that passed it.
            const bool whole =
                repository.hasObject(entry) &&
                BackupRepository::digest(repository.objectURL(*entry.objectHash)).sha256 == *entry.objectHash;
            if (!whole) missing.push_back(snapshot.id.string() + "/" + entry.source.path);
        }
    }
    return missing;
}

BackupScene::BackupScene() : drive(FakeDrive::of(server)) {
    env.clock->set(start);
    env.environment.endpoints = server.endpoints();
    env.environment.rcloneCandidates = {FakeRclone::program()};
    env.writeBundledClient();
    configuration.accounts = {account};
    unit = addUnit("Documents");
    FakeGmail::of(server).acceptToken(accessTokenOf(account));
}

SyncUnit BackupScene::addUnit(const std::string& name) {
    const fs::path destination = env.folder / ("Destination " + name);
    fs::create_directories(destination);
    SyncUnit added = makeUnit(name, account.id, destination);
    added.source = DriveLocation{"folder-" + name, name, std::nullopt};
    added.schedule = BackupSchedule{ScheduleFrequency::daily, 3, 0, 2};
    added.nextRun = start.adding(17 * 3600);  // tomorrow 03:00
    BackupRepository(destination, added.id).initialize();
    drive.add(FakeDrive::folder(added.source.id, name, "root"));
    // The configuration gets its own copy. A later change to the returned unit does not reach it;
    // change the entry in `configuration.units` before launch() instead.
    configuration.units.push_back(added);
    return added;
}

void BackupScene::put(const std::string& id, const std::string& name, const std::string& parent,
                      const std::string& content) {
    // Listed size and MD5 both come from `content`, the same text rclone is given, so the listing
    // and the download agree.
    FakeDriveItem item = FakeDrive::file(id, name, parent, std::to_string(content.size()));
    Digest md5(Digest::Algorithm::md5);
    md5.update(content);
    item.md5Checksum = hexLower(md5.finish());
    drive.add(item);
    rclone.files[id] = content;
    rclone.write();
}

void BackupScene::putFiles(const SyncUnit& owner, int count) {
    for (int n = 0; n < count; ++n) {
        // The unit's name keeps the ids of two units apart: "Documents-file-0" is listed as "File
        // 0.txt".
        const std::string id = owner.name + "-file-" + std::to_string(n);
        put(id, "File " + std::to_string(n) + ".txt", folderOf(owner), "content of " + id);
    }
}

void BackupScene::hold(const std::string& method, const std::string& pattern, Gate& gate,
                       FakeGoogleServer::Handler answer) {
    // The handler keeps a reference to the gate, so the gate must outlive the requests routed
    // here.
    server.route(method, pattern, [&gate, answer = std::move(answer)](const FakeRequest& request) {
        gate.pass();
        return answer(request);
    });
}

FakeReply BackupScene::sendAnswer(const FakeRequest& request) {
    return FakeGmail::of(server).receive(request, &FakeGoogleAuth::of(server));
}

AppStore& BackupScene::launch() {
    env.writeConfiguration(configuration);
    storeToken(account);
    store = env.makeStore();
    waitUntil([&] { return store->tasks().runningTasks() == 0; });
    return *store;
}

bool BackupScene::idle() const { return store && !store->activeUnitID() && !store->hasBackupTask(); }

bool BackupScene::waitIdle(std::chrono::milliseconds timeout) {
    return waitUntil([&] { return idle(); }, timeout);
}

RunRecord BackupScene::runToEnd(const SyncUnit& owner, std::int64_t missedRuns) {
    const std::size_t before = store->configuration().runs.size();
    store->run(owner, missedRuns);
    if (store->configuration().runs.size() == before) return RunRecord();  // no run started
    // New records stand at the front. The id is copied and looked up again after the wait, because
    // the list may change while the run goes on.
    const UUID id = store->configuration().runs.front().id;
    EXPECT_TRUE(waitIdle());
    const RunRecord* record = find(store->configuration().runs, id);
    return record ? *record : RunRecord();
}

const RunRecord* BackupScene::find(const std::vector<RunRecord>& runs, const UUID& id) {
    for (const auto& record : runs) {
        if (record.id == id) return &record;
    }
    return nullptr;
}

std::vector<Snapshot> BackupScene::repositorySnapshots(const SyncUnit& owner) const {
    return BackupRepository(destinationOf(owner), owner.id).snapshots();
}

}  // namespace dorovuzeze::test
