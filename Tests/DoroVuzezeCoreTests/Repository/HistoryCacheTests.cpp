// The history listing, storage figures, runs and history cleanup with the cache of snapshot files:
// whatever the cache holds, the results are those of reading every file in full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "FixtureSource.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "Repository/BackupEngine.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/StorageUsage.hpp"
#include "System/Base64.hpp"
#include "System/Date.hpp"
#include "System/Digest.hpp"
#include "System/Errors.hpp"
#include "System/Files.hpp"
#include "System/JSONFile.hpp"
#include "System/UUID.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
using dorovuzeze::test::TestFolder;
namespace fs = std::filesystem;

namespace {

// Every test of this program keeps its caches in a private folder, never in the user's.
class PrivateCacheFolder : public ::testing::Environment {
public:
    // GoogleTest runs this before the first test, so the variable is in place before a repository
    // looks for its cache. The final 1 replaces a value the user's environment already has; with 0
    // the tests would work in the user's own cache.
    void SetUp() override {
        folder_ = std::make_unique<TestFolder>();
        ::setenv("XDG_CACHE_HOME", folder_->path().c_str(), 1);
    }
    // Gives up the folder after the last test. The variable still holds its path, so nothing may
    // use the cache after this point.
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<TestFolder> folder_;
};
// Registration has to happen before RUN_ALL_TESTS, which the initialisation of this constant
// achieves; the constant itself is not read. GoogleTest owns the environment and deletes it, so
// nothing here may.
[[maybe_unused]] const auto* const privateCacheFolder = ::testing::AddGlobalTestEnvironment(new PrivateCacheFolder);

// The lower-case hexadecimal SHA-256 of a content is also its object's file name, so tests can
// find an object from the content alone.
std::string hashOf(const std::string& content) { return hexLower(sha256(content)); }

// The fixture keeps no repository object. What passes from one call to the next is on disk: the
// repository below dest and the cache folder, which the tests damage in between.
struct HistoryFixture : ::testing::Test {
    TestFolder folder;
    fs::path destination = folder / "dest";
    // A new id for each test gives it a cache folder of its own in the cache home that the whole
    // program shares.
    UUID unit = UUID::random();

    // The destination has to exist first, because initialize() refuses a missing one.
    HistoryFixture() {
        fs::create_directories(destination);
        repository().initialize();
    }

    // Made anew on each call, so no result can come from something an earlier object held in
    // memory.
    BackupRepository repository() const { return BackupRepository(destination, unit); }

    // A file entry whose object is stored; `recorded` overrides the size the entry records.
    SnapshotEntry file(const std::string& path, const std::string& content,
                       std::optional<std::int64_t> recorded = std::nullopt) {
        const std::string hash = hashOf(content);
        const fs::path object = repository().objectURL(hash);
        fs::create_directories(object.parent_path());
        // Equal contents have equal hashes and therefore one object. An object already there is
        // left alone, which lets several entries share it.
        if (!fs::exists(object)) test::writeTextFile(object, content);
        // The source size is the real length, while the stored size may differ: file("b", "seven",
        // 8) gives a source size of 5 and a stored size of 8 for an object of 5 bytes.
        const auto size = static_cast<std::int64_t>(content.size());
        return SnapshotEntry{SourceEntry{"id-" + path, path, "1", "text/plain", size, std::nullopt, false}, hash,
                             recorded.value_or(size)};
    }
    static SnapshotEntry folderEntry(const std::string& path) {
        return SnapshotEntry{
            SourceEntry{"id-" + path, path, "directory", "application/vnd.google-apps.folder", 0, std::nullopt, true},
            std::nullopt, 0};
    }
    static Snapshot snapshotOf(const UUID& unitID, std::vector<SnapshotEntry> entries, double completedAt,
                               std::optional<double> startedAt = std::nullopt) {
        // Sorting by path means a test may list its entries in whatever order reads best.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.source.path < b.source.path; });
        RunSummary summary;
        // Folder entries count as added too. The summary has no other figure set, as the tests
        // using it compare listings rather than run results.
        summary.added = static_cast<std::int64_t>(entries.size());
        return Snapshot(UUID::random(), unitID, Date(startedAt.value_or(completedAt - 10)), Date(completedAt),
                        std::move(entries), summary);
    }
    Snapshot commit(std::vector<SnapshotEntry> entries, double completedAt, std::optional<double> startedAt = {}) {
        const Snapshot s = snapshotOf(unit, std::move(entries), completedAt, startedAt);
        repository().commit(s);
        return s;
    }
    // Writes a snapshot file as another writer would, bypassing the commit and its checks.
    Snapshot writeFile(std::vector<SnapshotEntry> entries, double completedAt) {
        // The file is named by the snapshot's own id because a listing refuses a name that does
        // not match. Entries that commit() would turn down, such as one recording 8 bytes for an
        // object of 5, can only get in this way.
        const Snapshot s = snapshotOf(unit, std::move(entries), completedAt);
        JSONFile::write(s, snapshotFile(s.id));
        return s;
    }
    fs::path snapshotFile(const UUID& id) const { return repository().root / "Snapshots" / (id.string() + ".json"); }

    // This repository's cache folder.
    fs::path cacheFolder() const {
        // getenv cannot return null here, since the environment above has set the variable and the
        // tests that change it set it to another value.
        const fs::path home = fs::path(std::getenv("XDG_CACHE_HOME")) / "DoroVuzeze";
        if (fs::exists(home)) {
            for (const auto& item : fs::directory_iterator(home)) {
                // The folder's name is known only to start with the unit's id, so the prefix is
                // compared and the first match is taken.
                if (item.path().filename().string().starts_with(unit.string())) return item.path();
            }
        }
        // With no cache yet, callers get a path that is normally absent. They can pass it to
        // exists() or remove_all() without a case of their own.
        return home / "none";
    }

    // The listing and the figures of the history agree with reading every snapshot in full.
    void expectSameAsFullReading() {
        // The full reading comes first and serves as the reference for both comparisons.
        const std::vector<Snapshot> full = repository().snapshots();
        std::vector<Snapshot> withoutEntries = full;
        // The history carries no entries, so they are cleared in a copy. The usage is measured
        // from the list that still has them, as its figures come from the entries.
        for (Snapshot& s : withoutEntries) s.entries.clear();
        const SnapshotHistory history = repository().history();
        EXPECT_EQ(history.snapshots, withoutEntries);
        EXPECT_EQ(history.usage, BackupStorageUsage::measure(full));
    }

    std::set<std::string> storedObjects() const {
        std::set<std::string> names;
        // Only file names are kept. The name is the whole hash, so leaving out the prefix folder
        // loses nothing.
        for (const auto& item : fs::recursive_directory_iterator(repository().root / "Objects")) {
            if (item.is_regular_file()) names.insert(item.path().filename().string());
        }
        return names;
    }

    // Prunes and checks that exactly the objects the full computation keeps are left.
    void pruneAndExpectSameSweep(Date cutoff) {
        // The expectation has to be worked out before prune() changes the disk. At least one
        // snapshot must exist, because full.back() is read below.
        const std::vector<Snapshot> full = repository().snapshots();
        std::set<std::string> kept;
        for (const Snapshot& s : full) {
            // The newest snapshot stays however old it is; another goes if it completed before the
            // cutoff. With completions 1100, 1200, 1300 and 1400 and a cutoff of 1250, the first
            // two go. One completed exactly at the cutoff stays.
            if (s.id != full.back().id && s.completedAt < cutoff) continue;
            // Any entry with a reference keeps its object, a folder entry included, so the test is
            // on the hash and not on the kind of entry.
            for (const SnapshotEntry& e : s.entries)
                if (e.objectHash) kept.insert(*e.objectHash);
        }
        // Narrowed to what is on disk now: a snapshot may name an object that is not stored, and
        // pruning cannot bring that one back.
        std::set<std::string> expected;
        for (const std::string& name : storedObjects())
            if (kept.count(name)) expected.insert(name);
        repository().prune(cutoff);
        EXPECT_EQ(storedObjects(), expected);
    }
};

// What happens to the cache before each look at the history.
enum class CacheState { warm, missing, damaged, otherRepository, olderFormat };

// The text appears in test names, where the instantiation below strips its spaces and apostrophes.
const char* nameOf(CacheState state) {
    switch (state) {
        case CacheState::warm: return "warm cache";
        case CacheState::missing: return "missing cache";
        case CacheState::damaged: return "damaged cache";
        case CacheState::otherRepository: return "cache of another repository";
        case CacheState::olderFormat: return "cache of another format";
    }
    return "";
}

struct HistoryCacheCases : HistoryFixture, ::testing::WithParamInterface<CacheState> {
    // A second repository whose cache files can stand in for this one's.
    fs::path otherDestination = folder / "other";
    // A random id again, so the two cache folders can be told apart by the start of their names.
    UUID otherUnit = UUID::random();

    // Puts the cache in the given state without touching this repository. It must cope with a
    // cache that does not exist yet, since it also runs before the first step of a case.
    void disturb(CacheState state) {
        const fs::path cache = cacheFolder();
        switch (state) {
            case CacheState::warm: break;
            case CacheState::missing: fs::remove_all(cache); break;
            case CacheState::damaged:
                for (const char* name : {"history", "latest"}) {
                    const fs::path file = cache / name;
                    if (!fs::exists(file)) continue;
                    std::string bytes = test::readTextFile(file);
                    // Flips one bit in the middle and leaves the length alone, so the damage shows
                    // in the content and not in the file's size.
                    bytes[bytes.size() / 2] ^= 0x20;
                    test::writeTextFile(file, bytes);
                }
                break;
            case CacheState::otherRepository: {
                fs::create_directories(otherDestination);
                // The other repository is real, with a snapshot and a history of its own. Its
                // cache files are therefore well formed and wrong only in whom they belong to.
                const BackupRepository other(otherDestination, otherUnit);
                other.initialize();
                // The snapshot has to carry the other unit's id, since a commit refuses one of a
                // different unit. The history() call after it is there for the cache it leaves
                // behind.
                other.commit(snapshotOf(otherUnit, {}, 5));
                other.history();
                const fs::path home = cache.parent_path();
                for (const auto& item : fs::directory_iterator(home)) {
                    if (!item.path().filename().string().starts_with(otherUnit.string())) continue;
                    for (const char* name : {"history", "latest"}) {
                        if (fs::exists(item.path() / name)) {
                            fs::create_directories(cache);
                            // copy_file throws when the target exists unless told to overwrite,
                            // and this repository's own cache file usually does exist.
                            fs::copy_file(item.path() / name, cache / name, fs::copy_options::overwrite_existing);
                        }
                    }
                }
                break;
            }
            case CacheState::olderFormat:
                for (const char* name : {"history", "latest"}) {
                    const fs::path file = cache / name;
                    if (!fs::exists(file)) continue;
                    std::string bytes = test::readTextFile(file);
                    // The magic takes bytes 0 to 7. Changing a single byte keeps the file's length
                    // and everything after the number.
                    bytes[8] = static_cast<char>(bytes[8] + 1);  // the format number after the magic
                    test::writeTextFile(file, bytes);
                }
                break;
        }
    }
};

}  // namespace

// Each case is a list of steps run on one repository, and after each step the cached results are
// compared with a full reading. The whole table runs once for each cache state.
TEST_P(HistoryCacheCases, FiguresAndSweepsAreThoseOfTheFullComputation) {
    using Step = std::function<void(HistoryCacheCases&)>;
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Turns a list of file lists into one commit step each, completed at 1100, 1200, 1300 and so
    // on. An empty file list gives a snapshot without entries.
    auto commits = [](std::vector<std::vector<std::pair<std::string, std::string>>> snapshots) {
        std::vector<Step> steps;
        double completed = 1000;
        for (auto files : snapshots) {
            completed += 100;
            // Captured by value because the step runs long after this loop has ended; a reference
            // to `completed` would give every step the last time.
            steps.push_back([files, completed](HistoryCacheCases& f) {
                std::vector<SnapshotEntry> entries;
                for (const auto& [path, content] : files) entries.push_back(f.file(path, content));
                f.commit(entries, completed);
            });
        }
        return steps;
    };
    // Appends steps to those made by commits(), which arrive first and so have run before them.
    auto then = [](std::vector<Step> steps, std::vector<Step> more) {
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    };
    // The table covers the ways an object's users can change between snapshots: kept, replaced,
    // dropped, moved to another path, taken up again, or shared. Further cases change the snapshot
    // folder without going through the repository.
    const std::vector<Case> cases = {
        {"unchanged",
         commits(
             {{{"a", "alpha"}, {"b", "bravo"}}, {{"a", "alpha"}, {"b", "bravo"}}, {{"a", "alpha"}, {"b", "bravo"}}})},
        {"edits",
         commits({{{"a", "v1"}, {"b", "bravo"}}, {{"a", "v2"}, {"b", "bravo"}}, {{"a", "v3"}, {"b", "bravo"}}})},
        {"deletions", commits({{{"a", "alpha"}, {"b", "bravo"}, {"c", "charlie"}},
                               {{"a", "alpha"}, {"c", "charlie"}},
                               {{"c", "charlie"}},
                               {}})},
        {"renames", commits({{{"a", "same"}, {"d/x", "moved"}}, {{"b", "same"}, {"e/y", "moved"}}})},
        {"reverted content", commits({{{"a", "one"}}, {{"a", "two"}}, {{"a", "one"}}, {{"a", "two"}}, {{"b", "one"}}})},
        {"shared content", commits({{{"a", "twin"}, {"b", "twin"}}, {{"a", "twin"}}, {{"c", "twin"}, {"d", "x"}}})},
        {"one object with two recorded sizes",
         then(commits({{{"a", "seven"}}}), {[](HistoryCacheCases& f) { f.writeFile({f.file("b", "seven", 8)}, 2000); },
                                            [](HistoryCacheCases& f) {
                                                // Removes the file completed at 2000, the one
                                                // recording 8 bytes. The object is then known by its
                                                // 5 bytes alone, and the figures have to go back to
                                                // that.
                                                fs::remove(f.repository().root / "Snapshots" /
                                                           (f.repository().snapshots().back().id.string() + ".json"));
                                            }})},
        {"a negative stored size", then(commits({{{"a", "alpha"}}}),
                                        {[](HistoryCacheCases& f) { f.writeFile({f.file("b", "bravo", -1)}, 2000); }})},
        {"folders and a folder with an object reference",
         then(commits({{{"d/a", "alpha"}}}), {[](HistoryCacheCases& f) {
                                                  // The path "unused" enters no snapshot. This entry
                                                  // only lends its stored object's hash and size to
                                                  // the folder entry below.
                                                  const SnapshotEntry stored =
                                                      f.file("unused", "kept for a folder entry");
                                                  SnapshotEntry odd = folderEntry("e");
                                                  odd.objectHash = stored.objectHash;
                                                  odd.storedSize = stored.storedSize;
                                                  f.writeFile({folderEntry("d"), odd, f.file("d/a", "alpha")}, 2000);
                                              },
                                              [](HistoryCacheCases& f) { f.pruneAndExpectSameSweep(Date(1e9)); }})},
        {"completions out of order",
         {[](HistoryCacheCases& f) {
              // The three commits complete at 3000, 1000 and 2000, so the second belongs before
              // the first and the third between them. Anything that depends on a snapshot's
              // neighbours has to be worked out again.
              f.commit({f.file("a", "late"), f.file("b", "shared")}, 3000);
          },
          [](HistoryCacheCases& f) {
              f.commit({f.file("a", "early"), f.file("b", "shared")}, 1000);
          },
          [](HistoryCacheCases& f) {
              f.commit({f.file("a", "middle"), f.file("b", "shared")}, 2000);
          }}},
        {"equal completions",
         {[](HistoryCacheCases& f) { f.commit({f.file("a", "first")}, 1000, 900); },
          [](HistoryCacheCases& f) { f.commit({f.file("a", "second")}, 1000, 900); },
          [](HistoryCacheCases& f) { f.commit({f.file("a", "third")}, 1000, 800); }}},
        {"prune of the oldest", then(commits({{{"a", "1"}, {"b", "b"}},
                                              {{"a", "2"}, {"b", "b"}},
                                              {{"a", "1"}, {"c", "c"}},
                                              {{"a", "3"}, {"c", "c"}}}),
                                     {[](HistoryCacheCases& f) { f.pruneAndExpectSameSweep(Date(1250)); },
                                      [](HistoryCacheCases& f) { f.commit({f.file("a", "2")}, 5000); },
                                      [](HistoryCacheCases& f) { f.pruneAndExpectSameSweep(Date(1e9)); }})},
        {"a snapshot file removed behind the cache's back",
         then(commits({{{"a", "1"}}, {{"a", "2"}}, {{"a", "3"}}}),
              {[](HistoryCacheCases& f) { fs::remove(f.snapshotFile(f.repository().snapshots()[1].id)); }})},
        {"a snapshot file added behind the cache's back",
         then(commits({{{"a", "1"}}}), {[](HistoryCacheCases& f) { f.writeFile({f.file("b", "new")}, 500); }})},
        {"a snapshot file changed behind the cache's back",
         then(commits({{{"a", "x1"}}, {{"a", "x2"}}}), {[](HistoryCacheCases& f) {
                  // Same size and modification time, another object: only the status change tells.
                  const Snapshot first = f.repository().snapshots().front();
                  // The status is read before the file is opened for writing, so the old times can
                  // be put back afterwards.
                  const fs::path path = f.snapshotFile(first.id);
                  struct stat before {};
                  ::stat(path.c_str(), &before);
                  std::string text = test::readTextFile(path);
                  // Both hashes have 64 characters, so swapping them keeps the text's length.
                  // Calling file() also stores the new object that the changed snapshot will name.
                  const std::string from = hashOf("x1"), to = f.file("a", "x3").objectHash.value();
                  text.replace(text.find(from), from.size(), to);
                  // Opened without O_TRUNC and written from offset 0, the file stays the same file
                  // with the same size. Replacing it would give it a new inode and make the change
                  // easy to notice.
                  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                  ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
                  // futimens restores the access and modification times. The status change time
                  // cannot be set by a program; the system moves it forward here.
                  const timespec times[2] = {before.st_atim, before.st_mtim};
                  ::futimens(fd, times);
                  ::close(fd);
              }})},
    };
    const CacheState state = GetParam();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without snapshots and without a cache. Objects of earlier cases stay,
        // so a sweep also meets objects that no snapshot of its own case names.
        fs::remove_all(repository().root / "Snapshots");
        fs::create_directory(repository().root / "Snapshots");
        fs::remove_all(cacheFolder());
        for (const Step& step : c.steps) {
            // Disturbed twice: first so that the step's own commit or prune meets this cache
            // state, then so that the listing does too.
            disturb(state);
            step(*this);
            disturb(state);
            expectSameAsFullReading();
            // A later step or case would build on a repository already found wrong, so the first
            // failure ends the test.
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCacheState, HistoryCacheCases,
                         ::testing::Values(CacheState::warm, CacheState::missing, CacheState::damaged,
                                           CacheState::otherRepository, CacheState::olderFormat),
                         [](const ::testing::TestParamInfo<CacheState>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "warm cache" becomes "warmcache".
                             std::string name = nameOf(info.param);
                             std::erase_if(name, [](char c) { return c == ' ' || c == '\''; });
                             return name;
                         });

TEST_F(HistoryFixture, PruneReportsTheFirstProblemInSnapshotOrder) {
    // Contents whose references sort against the order of their entries, so that checking the
    // objects in the order of the references would meet the wrong problem first.
    auto contentAfter = [](const std::string& content) {  // one whose reference sorts first
        // Tries "content 0", "content 1" and so on until one hashes lower than the given content.
        for (int n = 0;; ++n) {
            const std::string other = "content " + std::to_string(n);
            if (hashOf(other) < hashOf(content)) return other;
        }
    };
    // Declarators are initialised from left to right, so each one can use those before it. By path
    // the entries run a, b, c; by reference they run b, c, a.
    const std::string largest = "charlie", middle = contentAfter(largest), smallest = contentAfter(middle);
    const SnapshotEntry a = file("a", largest), b = file("b", smallest), c = file("c", middle);
    const Snapshot older = commit({a, c}, 100);
    commit({a, b, c}, 200);
    repository().history();  // the cache knows both
    auto replaceByLink = [&](const SnapshotEntry& e) {
        const fs::path object = repository().objectURL(*e.objectHash);
        // create_symlink fails if the name is taken, so the object has to go first.
        fs::remove(object);
        fs::create_symlink("/etc/hostname", object);
    };
    const std::string missing = "History cleanup paused because a retained file is missing.";
    const std::string link = "A symbolic link cannot be used inside the backup repository.";
    // The newer snapshot's own object fails, and so does one of the older snapshot's whose
    // reference sorts last: the older snapshot's problem is met first.
    fs::remove(repository().objectURL(*b.objectHash));
    replaceByLink(c);
    // No completion is before 0, so both snapshots are retained and checked. The older holds a,
    // which is whole, and then c, now a link. Starting with the newer snapshot, or with the lowest
    // reference, would meet the missing b instead.
    EXPECT_EQ(test::errorOf<std::exception>([&] { repository().prune(Date(0)); }), link);
    // Within one snapshot, the first entry's problem.
    fs::remove(repository().objectURL(*a.objectHash));
    // Now a is missing and c is still a link. The older snapshot lists a first, whereas the order
    // of references would meet c first.
    EXPECT_EQ(test::errorOf<std::exception>([&] { repository().prune(Date(0)); }), missing);
    // Nothing was removed.
    EXPECT_TRUE(fs::exists(snapshotFile(older.id)));
    // The path is put together by hand because objectURL() refuses a symbolic link.
    EXPECT_TRUE(fs::is_symlink(repository().root / "Objects" / c.objectHash->substr(0, 2) / *c.objectHash));
}

TEST_F(HistoryFixture, RestoreAndMountGetACheckedSnapshotWhateverTheCacheSaw) {
    const SnapshotEntry a = file("a", "alpha");
    const Snapshot s = commit({a}, 100);
    EXPECT_EQ(repository().snapshot(s.id), s);
    EXPECT_EQ(repository().history().snapshots.size(), 1u);
    // The object's place turns into a symbolic link: the listing trusts the file it has seen,
    // but the snapshot a restore or mount uses is checked again.
    const fs::path object = repository().objectURL(*a.objectHash);
    fs::remove(object);
    fs::create_symlink("/etc/hostname", object);
    EXPECT_EQ(repository().history().snapshots.size(), 1u);
    const std::string link = "A symbolic link cannot be used inside the backup repository.";
    EXPECT_EQ(test::errorOf<BackupError>([&] { repository().snapshot(s.id); }), link);
    // Unlike history(), a full listing looks at the object's place again, as reading a single
    // snapshot does.
    EXPECT_EQ(test::errorOf<BackupError>([&] { repository().snapshots(); }), link);
    // An id without a snapshot gives an empty result and no error.
    EXPECT_EQ(repository().snapshot(UUID::random()), std::nullopt);
}

// Adds a folder standing in for Drive and runs the real engine on it, so the cache is written and
// read by backup runs as well as by listings.
struct EngineCacheFixture : HistoryFixture {
    test::FixtureSource source{folder / "drive"};
    SyncUnit syncUnit;

    // Without the fixture's id the engine would write to another unit's repository than the one
    // repository() reads.
    EngineCacheFixture() { syncUnit.id = unit; }
    Snapshot run() {
        return BackupEngine().run(syncUnit, destination, source, [](const std::string&) {});
    }
};

TEST_F(EngineCacheFixture, RunsFollowTheLatestFileWhateverTheCacheHolds) {
    // Five files of 9 bytes each ("content 0" to "content 4"), which gives the counts and the 9
    // downloaded bytes expected below.
    for (int i = 0; i < 5; ++i) source.write("f" + std::to_string(i), "content " + std::to_string(i));
    const Snapshot first = run();
    for (const char* damage : {"none", "missing", "damaged", "file rewritten"}) {
        SCOPED_TRACE(damage);
        const Snapshot latest = repository().snapshots().back();
        const fs::path cache = cacheFolder();
        if (std::string(damage) == "missing") fs::remove_all(cache);
        if (std::string(damage) == "damaged") {
            std::string bytes = test::readTextFile(cache / "latest");
            bytes[bytes.size() - 40] ^= 1;
            test::writeTextFile(cache / "latest", bytes);
        }
        std::int64_t unchanged = 5;
        if (std::string(damage) == "file rewritten") {
            // Another writer drops an entry from the latest snapshot: its file is no longer
            // unchanged but added, whatever the cache kept of the snapshot.
            Snapshot edited = latest;
            // The run compares Drive with this file. With one entry gone, 4 files are unchanged
            // and 1 is added, although its object is still stored.
            edited.entries.erase(edited.entries.begin());
            JSONFile::write(edited, snapshotFile(edited.id));
            unchanged = 4;
        }
        const Snapshot next = run();
        EXPECT_EQ(next.summary.unchanged, unchanged);
        EXPECT_EQ(next.summary.added, 5 - unchanged);
        EXPECT_EQ(next.summary.downloadedBytes, unchanged == 5 ? 0 : 9);
        // The entries come out as in the first run each time, including the one that was dropped
        // and added again.
        EXPECT_EQ(next.entries, first.entries);
    }
    expectSameAsFullReading();
}

TEST_F(HistoryFixture, ASweepThatStopsHasRemovedExactlyWhatCameBeforeTheProblem) {
    commit({file("kept", "kept")}, 100);
    std::vector<std::string> unreferenced;
    // file() stores the object but no snapshot names it, so all 40 are due for removal.
    for (int i = 0; i < 40; ++i) unreferenced.push_back(*file("x", "orphan " + std::to_string(i)).objectHash);
    // A stray item in one prefix folder stops the sweep there.
    const std::string strayPrefix = unreferenced[20].substr(0, 2);
    const fs::path objects = repository().root / "Objects";
    test::writeTextFile(objects / strayPrefix / "stray", "x");
    std::vector<std::string> order;  // every object and the stray item, in the order a sweep meets them
    // The order has to be recorded before the sweep, which removes the files it is made of.
    // listFolder gives the order on which the expectation below rests.
    for (const auto& prefix : listFolder(objects)) {
        for (const auto& item : listFolder(objects / prefix.name)) order.push_back(item.name);
    }
    EXPECT_EQ(test::errorOf<BackupError>([&] { repository().prune(Date(1e9)); }),
              "Invalid content reference in the backup.");
    const auto stray = std::find(order.begin(), order.end(), "stray");
    for (const std::string& hash : unreferenced) {
        SCOPED_TRACE(hash);
        // The search ends at the stray item and returns that position when nothing is found. Being
        // found therefore means coming before the problem, and such an object must be gone.
        const bool before = std::find(order.begin(), stray, hash) != stray;
        EXPECT_EQ(fs::exists(objects / hash.substr(0, 2) / hash), !before);
    }
    EXPECT_TRUE(fs::exists(repository().objectURL(hashOf("kept"))));
}

TEST_F(EngineCacheFixture, ARunThatPublishesNothingLeavesTheCachedLatestEntriesAsTheyWere) {
    source.write("a", "alpha");
    run();
    const fs::path cache = cacheFolder();
    // The file's bytes are kept, so the comparison after the failed run covers the whole file.
    const std::string latest = test::readTextFile(cache / "latest");
    // Drive changes between the two listings: nothing is published.
    source.onInventory = [&](int call) {
        if (call == 4) source.write("b", "bravo");
    };
    EXPECT_THROW(run(), BackupError);
    EXPECT_EQ(test::readTextFile(cache / "latest"), latest);
    // Unpublished entries must not remain beside the cache, where a later run could come across
    // them.
    EXPECT_FALSE(fs::exists(cache / "latest-next"));
    source.onInventory = nullptr;
    const Snapshot next = run();
    // The next run still compares with the snapshot of the first one: a is unchanged and b, which
    // the failed run did not publish, counts as added.
    EXPECT_EQ(next.summary.unchanged, 1);
    EXPECT_EQ(next.summary.added, 1);
    expectSameAsFullReading();
}

TEST_F(EngineCacheFixture, ACacheFolderThatIsALinkOrNotTheUsersOwnIsNeverWritten) {
    const struct passwd* nobody = ::getpwnam("nobody");
    // The test gives folders to another user, which the system allows only to a privileged
    // process; the assertion on chown fails without that right.
    if (!nobody) GTEST_SKIP() << "no user nobody";
    struct Case {
        const char* name;
        bool link;    // the cache folder is a link to the folder below
        uid_t owner;  // of that folder
        mode_t mode;
    };
    const uid_t user = ::geteuid();
    const std::vector<Case> cases = {
        {"a link to another user's folder that all may write to", true, nobody->pw_uid, 0777},
        {"a link to a folder of the user's own", true, user, 0700},
        {"another user's folder that all may write to", false, nobody->pw_uid, 0777},
        {"another user's private folder", false, nobody->pw_uid, 0700},
        {"the user's folder that all may write to", false, user, 0777},
    };
    // Copied into a string, because the pointer from getenv may stop being valid once setenv
    // changes the variable.
    const std::string previous = std::getenv("XDG_CACHE_HOME");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder cacheHome;
        ::setenv("XDG_CACHE_HOME", cacheHome.path().c_str(), 1);
        // For a link the real folder lies elsewhere and the cache's name points to it; otherwise
        // the folder itself has that name. Either way `foreign` is where a stray write would land.
        const fs::path foreign = c.link ? cacheHome / "elsewhere" : cacheHome / "DoroVuzeze";
        fs::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), c.owner, nobody->pw_gid), 0);
        // Set explicitly, since the umask limits the mode a folder is created with but not one
        // given by chmod.
        ASSERT_EQ(::chmod(foreign.c_str(), c.mode), 0);
        if (c.link) fs::create_directory_symlink(foreign, cacheHome / "DoroVuzeze");

        // The runs, the listing and the cleanup go on without a cache.
        source.write("a", "alpha " + std::string(c.name));
        const Snapshot first = run();
        const Snapshot second = run();
        // Without a cache, the second run has to learn from the snapshot file that nothing
        // changed.
        EXPECT_EQ(second.summary.unchanged, 1);
        EXPECT_EQ(second.entries, first.entries);
        expectSameAsFullReading();
        pruneAndExpectSameSweep(Date(1e9));
        EXPECT_TRUE(fs::is_empty(foreign));
    }
    ::setenv("XDG_CACHE_HOME", previous.c_str(), 1);
}

TEST_F(EngineCacheFixture, AMissingCacheFolderIsMadePrivate) {
    const std::string previous = std::getenv("XDG_CACHE_HOME");
    TestFolder cacheHome;
    // Neither this folder nor the one inside it exists, so the run has to make both before it can
    // keep a cache.
    const fs::path xdg = cacheHome / "cache";  // missing as well
    ::setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
    source.write("a", "alpha");
    run();
    EXPECT_EQ(test::modeOf(xdg / "DoroVuzeze"), 0700u);
    EXPECT_EQ(test::modeOf(cacheFolder()), 0700u);
    EXPECT_TRUE(fs::is_regular_file(cacheFolder() / "history"));
    EXPECT_EQ(run().summary.unchanged, 1);
    ::setenv("XDG_CACHE_HOME", previous.c_str(), 1);
}

namespace {

// Rewrites one object's row of the history table in a cache file and seals the file again, as
// only someone who knows the format could: the checksums hold, the table no longer matches the
// snapshot files. `alter` gets the row's 32-byte key and its 8-byte recorded size.
void forgeHistoryRow(const fs::path& history, const std::string& reference,
                     const std::function<void(char* key, std::int64_t& size)>& alter) {
    // The offsets follow the file's layout: a header, the table with its own checksum, further
    // content, and a seal over everything except the table in the last 32 bytes.
    std::string bytes = test::readTextFile(history);
    std::size_t at = 8 + 4 + 4 + 16;  // magic, format, byte order, unit id
    std::uint64_t length = 0;
    // Copied with memcpy because the number may lie at an offset unsuited to a direct 8-byte read.
    std::memcpy(&length, bytes.data() + at, 8);
    // The path is of variable length. With a path of 20 bytes the table starts at 32 + 8 + 20 + 32
    // = 92.
    at += 8 + length + 32;  // the repository's path and its identity file's version
    const std::size_t tableStart = at;
    std::uint64_t rows = 0;
    std::memcpy(&rows, bytes.data() + at, 8);
    const std::size_t rowsStart = at + 8;
    std::uint64_t runs = 0;
    std::memcpy(&runs, bytes.data() + rowsStart + rows * 48, 8);
    // The table is a row count, rows of 48 bytes, a run count and runs of 8 bytes. With 3 rows and
    // 2 runs that makes 8 + 144 + 8 + 16 = 176 bytes.
    const std::size_t tableEnd = rowsStart + rows * 48 + 8 + runs * 8;

    // The table holds a hash as 32 raw bytes, so the 64 hexadecimal digits are converted in pairs.
    const Bytes key = [&] {
        Bytes out;
        for (std::size_t i = 0; i < 64; i += 2)
            out.push_back(static_cast<std::uint8_t>(std::stoi(reference.substr(i, 2), nullptr, 16)));
        return out;
    }();
    bool found = false;
    for (std::uint64_t row = 0; row < rows; ++row) {
        char* place = bytes.data() + rowsStart + row * 48;
        if (std::memcmp(place, key.data(), 32) != 0) continue;
        std::int64_t size = 0;
        std::memcpy(&size, place + 32, 8);
        alter(place, size);
        std::memcpy(place + 32, &size, 8);
        found = true;
    }
    // Without this check a missing row would leave the cache untouched and the test would pass for
    // the wrong reason. A failure here leaves this function only, not the test that called it.
    ASSERT_TRUE(found) << "no row for " << reference;
    // The table's checksum comes right after it and has to be renewed first, because the seal
    // covers that checksum.
    const Bytes table = sha256(std::string_view(bytes).substr(tableStart, tableEnd - tableStart));
    std::memcpy(bytes.data() + tableEnd, table.data(), 32);
    Digest seal(Digest::Algorithm::sha256);
    // The seal is fed in two parts that skip the table itself: the header, then everything from
    // the table's checksum up to the last 32 bytes.
    seal.update(std::string_view(bytes).substr(0, tableStart));
    seal.update(std::string_view(bytes).substr(tableEnd, bytes.size() - 32 - tableEnd));
    const Bytes sealed = seal.finish();
    std::memcpy(bytes.data() + bytes.size() - 32, sealed.data(), 32);
    test::writeTextFile(history, bytes);
}

}  // namespace

TEST_F(HistoryFixture, APruneThatFindsTheCacheWrongSweepsOnlyWhatTheSnapshotFilesLeaveUnnamed) {
    struct Case {
        const char* name;
        std::function<void(char* key, std::int64_t& size)> alter;
    };
    // An altered key makes the cache name an object that does not exist and leaves the real one
    // unnamed, so a sweep relying on it would delete a file still in use. An altered size spoils
    // the figures instead.
    const std::vector<Case> cases = {
        {"an object's key altered", [](char* key, std::int64_t&) { key[31] ^= 1; }},
        {"an object's recorded size altered", [](char*, std::int64_t& size) { ++size; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(repository().root / "Snapshots");
        fs::create_directory(repository().root / "Snapshots");
        fs::remove_all(repository().root / "Objects");
        fs::create_directory(repository().root / "Objects");
        fs::remove_all(cacheFolder());
        // One object two retained snapshots name, one only the expired oldest names.
        const SnapshotEntry shared = file("shared", "named by both retained snapshots");
        const SnapshotEntry old = file("old", "named by the oldest only");
        commit({old}, 100);
        commit({shared}, 200);
        commit({shared, file("b", "bravo")}, 300);
        // Writes the cache that is about to be forged, with all three snapshots in it.
        repository().history();
        forgeHistoryRow(cacheFolder() / "history", *shared.objectHash, c.alter);
        // The forged cache passes every check of its own: a listing takes it and leaves it as it is.
        const std::string forged = test::readTextFile(cacheFolder() / "history");
        repository().history();
        // Establishes that the listing did not rebuild the cache. If it had, the prune below would
        // meet a correct cache and prove nothing.
        ASSERT_EQ(test::readTextFile(cacheFolder() / "history"), forged);

        // Only the snapshot completed at 100 expires; those at 200 and 300 both name the shared
        // object.
        repository().prune(Date(150));
        EXPECT_TRUE(fs::exists(repository().objectURL(*shared.objectHash)));
        EXPECT_FALSE(fs::exists(repository().objectURL(*old.objectHash)));
        EXPECT_EQ(repository().snapshots().size(), 2u);
        // The cache found wrong is not used again.
        expectSameAsFullReading();
        pruneAndExpectSameSweep(Date(1e9));
    }
}
