// Runs, listings with their storage figures, and history cleanup over a year of daily snapshots of
// 100,000 files (300 files edited a day), with the cache of snapshot files cold and warm; and the
// listing of 5,000 small snapshots.
// Usage: HistoryBenchmark [work folder]   (default: a temporary folder, removed afterwards)
// The year takes about 18 GB and a few minutes to write; a work folder keeps it for the next
// time. Every measurement runs in a fresh process so its peak memory is its own. The cache lives in
// the work folder's "cache".
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "Repository/BackupEngine.hpp"
#include "Repository/BackupRepository.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/FileLock.hpp"
#include "System/Files.hpp"
#include "System/JSON.hpp"
#include "System/JSONFile.hpp"
#include "System/JSONReader.hpp"
#include "System/Parallel.hpp"
#include "System/UUID.hpp"

using namespace dorovuzeze;
namespace fs = std::filesystem;
using namespace dorovuzeze::benchmark;

namespace {

// The id is fixed because the parent and each child process build their own BackupRepository from
// it. A kept work folder is found again only while this value stays the same.
const UUID unitID = *UUID::parse("7A2C4E6F-1B3D-4F5A-9C8E-0D2F4A6B8C1E");
constexpr int days = 365;
// This is the number of draws for a day, not of distinct files: editPlan drops repeats, so a day
// can change slightly fewer than 300 files.
constexpr int editsPerDay = 300;
constexpr int prunedDays = 30;
constexpr int smallSnapshots = 5000;

// The same ids every time, so that a day's snapshot can be written again.
UUID dayID(int day) {
    // The seed depends on the day alone, and the standard fixes the engine's output, so every
    // process gets the same id for a day. main relies on this to tell the year's snapshot files
    // from those that later runs added.
    std::mt19937_64 random(static_cast<std::uint64_t>(day) * 7919 + 17);
    UUID id;
    // Two 64-bit draws fill the 16 bytes, the first into bytes 0 to 7 and the second into bytes 8
    // to 15.
    for (std::size_t i = 0; i < 16; i += 8) {
        const std::uint64_t value = random();
        std::memcpy(id.bytes.data() + i, &value, 8);
    }
    // These two lines give the id the form of a random (version 4) UUID: the high half of byte 6
    // becomes 4 and the top two bits of byte 8 become 10. For example, 0xAB in byte 6 becomes
    // 0x4B, and 0xFF in byte 8 becomes 0xBF.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
    return id;
}

// The files edited on each day.
std::vector<std::vector<int>> editPlan() {
    // The plan is worked out afresh wherever it is needed and must come out the same each time.
    // That is why the seed is fixed and the engine's raw output is reduced with %, as the standard
    // leaves the results of its distributions to each library. After a change here, a kept year no
    // longer matches driveAfter and the unchanged runs fail.
    std::mt19937 random(7);
    std::vector<std::vector<int>> plan(days);
    // Day 0 keeps an empty list: it is the drive before any edit.
    for (int day = 1; day < days; ++day) {
        for (int k = 0; k < editsPerDay; ++k)
            plan[day].push_back(static_cast<int>(random() % SyntheticDrive::fileCount));
        // std::unique removes only neighbouring repeats, so the list must be sorted first. A file
        // drawn twice on one day then counts as one edit.
        std::sort(plan[day].begin(), plan[day].end());
        plan[day].erase(std::unique(plan[day].begin(), plan[day].end()), plan[day].end());
    }
    return plan;
}

// The drive as it is after `day`.
SyntheticDrive driveAfter(int day) {
    // Edits add up, so the state after a day is reached by replaying every day up to and including
    // it. `day` must be below `days`, the length of the plan.
    const std::vector<std::vector<int>> plan = editPlan();
    SyntheticDrive drive;
    for (int d = 0; d <= day; ++d)
        for (int n : plan[static_cast<std::size_t>(d)]) ++drive.edits[static_cast<std::size_t>(n)];
    return drive;
}

// The first call sets day 0 to 365 days before now and saves it in the work folder. Later calls,
// also those in child processes or on a later start with the same folder, read it back, so the
// snapshots' dates and the cutoff for pruning rest on the same day.
Date firstDay(const fs::path& work) {
    std::ifstream in(work / "first-day");
    double seconds = 0;
    if (in >> seconds) return Date(seconds);
    const Date first = Date::now().adding(-days * 86400.0);
    std::ofstream(work / "first-day") << std::to_string(first.secondsSinceReferenceDate);
    return first;
}

// Objects are stored under their hash, in a folder named by its first two characters. One that is
// already there is left alone, so writing the year again after a prune adds only the objects that
// were swept. The caller must pass the hash that belongs to the content.
void writeObject(const BackupRepository& repository, const std::string& content, const std::string& hash) {
    const fs::path object = repository.root / "Objects" / hash.substr(0, 2) / hash;
    if (fs::exists(object)) return;
    createFolders(object.parent_path());
    writeFileAtomically(object, content, AtomicWriteOptions{0600, false});
}

// Writes the snapshots of days [from, to] and their objects, replaying the edits from the first
// day; returns the drive as it is after day `to`.
SyntheticDrive writeDays(const BackupRepository& repository, const fs::path& work, int from, int to) {
    const std::vector<std::vector<int>> plan = editPlan();
    const Date first = firstDay(work);
    SyntheticDrive drive;
    std::vector<SourceEntry> listing = drive.listing();
    std::vector<SnapshotEntry> entries;
    entries.reserve(listing.size());
    // Hash and size are placeholders here; describe fills them in for every file before the first
    // snapshot is written.
    for (SourceEntry& source : listing) entries.push_back(SnapshotEntry{std::move(source), std::nullopt, 0});
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.source.path < b.source.path; });
    // place[n] is the position of file number n in the sorted entries, so an edit finds its entry
    // without a search. It holds only while the entries keep their order and number.
    std::vector<std::size_t> place(SyntheticDrive::fileCount);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& path = entries[i].source.path;
        if (entries[i].source.isDirectory) continue;
        // The file's number follows the last space of its path, and std::stoi stops at the first
        // character that is not a digit: a path ending in " 42.txt" gives 42.
        const std::size_t number = path.rfind(' ') + 1;
        place[static_cast<std::size_t>(std::stoi(path.substr(number)))] = i;
    }
    // Brings the entry of file n up to date with the drive's current edit count, so the count must
    // be raised before the call. Parallel calls are possible because each n has an entry of its
    // own and the drive is only read.
    auto describe = [&](int n, bool store) {
        SnapshotEntry& entry = entries[place[static_cast<std::size_t>(n)]];
        const std::string content = drive.content(n);
        entry.source = drive.fileEntry(n);
        entry.objectHash = SyntheticDrive::sha256Of(content);
        entry.storedSize = static_cast<std::int64_t>(content.size());
        if (store) writeObject(repository, content, *entry.objectHash);
    };
    // Day 0 has no edits in the plan, so its objects are written here and not in the loop below.
    // With a later `from` the entries are still filled in, but the unedited files' objects must
    // already be in the repository.
    forEachInParallel(SyntheticDrive::fileCount, [&](std::size_t n) { describe(static_cast<int>(n), from == 0); });
    // The loop starts at day 0 even when `from` is later, because the edit counts build on the
    // earlier days; those days only update the entries and write nothing.
    for (int day = 0; day <= to; ++day) {
        for (int n : plan[static_cast<std::size_t>(day)]) {
            ++drive.edits[static_cast<std::size_t>(n)];
            describe(n, day >= from);
        }
        if (day < from) continue;
        RunSummary summary;
        summary.updated = static_cast<std::int64_t>(plan[static_cast<std::size_t>(day)].size());
        // If 298 distinct files were edited, 99,702 count as unchanged; on day 0 all 100,000 do.
        summary.unchanged = SyntheticDrive::fileCount - summary.updated;
        const Date started = first.adding(day * 86400.0);
        // The entries are handed over to the snapshot and taken back after the write, which avoids
        // keeping a second list of 100,000 for each day. Nothing may use `entries` or call
        // describe in between.
        Snapshot snapshot(dayID(day), unitID, started, started.adding(100), std::move(entries), summary);
        const std::string text = encodeJSON(snapshot, true);
        // The day's objects were written by describe above, so a snapshot file appears only after
        // the objects it names.
        writeFileAtomically(repository.root / "Snapshots" / (snapshot.id.string() + ".json"), text,
                            AtomicWriteOptions{0600, false});
        entries = std::move(snapshot.entries);
        if (day % 50 == 0) std::printf("  wrote day %d\n", day), std::fflush(stdout);
    }
    return drive;
}

std::size_t snapshotCount(const BackupRepository& repository) {
    std::size_t count = 0;
    for (const auto& item : fs::directory_iterator(repository.root / "Snapshots"))
        count += item.path().extension() == ".json";
    return count;
}

// A measurement a child process leaves for the summary.
void note(const fs::path& work, const std::string& name, double seconds) {
    // A second measurement under the same name replaces the first, which main uses to keep only
    // the repeat of a pair. The peak is that of the whole process so far, including its
    // preparation.
    std::ofstream(work / ("measured-" + name)) << seconds << ' ' << peakMB();
}
// A missing or unreadable file gives zeros, not an error, so main calls this only after all child
// processes have succeeded.
std::pair<double, double> measured(const fs::path& work, const std::string& name) {
    std::ifstream in(work / ("measured-" + name));
    double seconds = 0, mb = 0;
    in >> seconds >> mb;
    return {seconds, mb};
}

// The floor for anything that looks at every file: each snapshot file read and parsed once, on
// as many threads as a listing uses.
int readOnce(const fs::path& work, const fs::path& destination) {
    const BackupRepository repository(destination, unitID);
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(repository.root / "Snapshots")) files.push_back(item.path());
    std::atomic<std::size_t> next{0}, entries{0}, bytes{0};
    const auto start = Clock::now();
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                // The shared counter gives each index to exactly one thread, and a thread that
                // finishes a large file simply takes the next, so no fixed split is needed.
                for (std::size_t i; (i = next++) < files.size();) {
                    bytes += fs::file_size(files[i]);
                    // Only the length of the entries array is taken; no snapshot records are
                    // built. That keeps this figure a floor for reading and parsing.
                    parseJSONFile(files[i], snapshotFileSizeLimit, [&](const JSONValue& root) {
                        entries += root.object().required("entries").array().size();
                    });
                }
            });
        }
    }
    // The threads have been joined at the end of the block above, so the time covers the slowest
    // of them and the totals are final.
    const double seconds = secondsSince(start);
    std::printf("reading the files once: %zu files, %.1f GB, %zu entries parsed in %.2f s on 4 threads; peak %.0f MB\n",
                files.size(), bytes / 1e9, entries.load(), seconds, peakMB());
    note(work, "read-once", seconds);
    return 0;
}

// What every listing did before the cache: each file read whole into its records, with every
// check, once (the records are dropped at once here, so memory stays small).
int readChecked(const fs::path& work, const fs::path& destination) {
    const BackupRepository repository(destination, unitID);
    std::vector<UUID> ids;
    for (const auto& item : fs::directory_iterator(repository.root / "Snapshots")) {
        // Files whose name is not a UUID are passed over, as the repository is asked for snapshots
        // by id.
        if (const auto id = UUID::parse(item.path().stem().string())) ids.push_back(*id);
    }
    std::atomic<std::size_t> next{0}, entries{0};
    const auto start = Clock::now();
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (std::size_t i; (i = next++) < ids.size();) entries += repository.snapshot(ids[i])->entries.size();
            });
        }
    }
    const double seconds = secondsSince(start);
    std::printf(
        "reading the files once with the old listing's records and checks: %zu files, %zu entries in %.2f s "
        "on 4 threads; peak %.0f MB\n",
        ids.size(), entries.load(), seconds, peakMB());
    note(work, "read-checked", seconds);
    return 0;
}

// Whether this measures a cold or a warm cache depends only on what main did before starting the
// process. The unit is a parameter because the 5,000 small snapshots belong to another unit than
// the year.
int listHistory(const fs::path& work, const fs::path& destination, const UUID& unit, const std::string& name) {
    const BackupRepository repository(destination, unit);
    const auto start = Clock::now();
    const SnapshotHistory history = repository.history();
    const double seconds = secondsSince(start);
    // An unknown total becomes -1 byte and is printed as -0.00 GB.
    std::printf("%s: %zu snapshots, %.2f GB retained, in %.3f s; peak %.0f MB\n", name.c_str(),
                history.snapshots.size(), history.usage.totalRetainedBytes.value_or(-1) / 1e9, seconds, peakMB());
    note(work, name, seconds);
    return 0;
}

int unchangedRun(const fs::path& work, const fs::path& destination, const std::string& name) {
    // The source shows the drive as it was on the last day, so it matches the year's latest
    // snapshot and no file should need storing. It is built before the clock starts.
    SyntheticSource source(driveAfter(days - 1));
    SyncUnit unit;
    unit.id = unitID;
    if (name.starts_with("single")) {
        // Only the latest snapshot stays, so the run has exactly one previous snapshot.
        const BackupRepository repository(destination, unitID);
        // The cutoff lies a day ahead, so every snapshot counts as old enough to go. The lock ends
        // with this block, before the engine starts its run, and none of this is timed.
        const RepositoryLock lock = repository.lock();
        repository.prune(Date::now().adding(86400));
    }
    const auto start = Clock::now();
    const Snapshot snapshot = BackupEngine().run(unit, destination, source, [](const std::string&) {});
    const double seconds = secondsSince(start);
    std::printf("%s: %lld of %zu entries unchanged in %.2f s; peak %.0f MB\n", name.c_str(),
                static_cast<long long>(snapshot.summary.unchanged), snapshot.entries.size(), seconds, peakMB());
    note(work, name, seconds);
    // A single file that does not count as unchanged makes the process fail, which stops the
    // remaining measurements in main.
    return snapshot.summary.unchanged == SyntheticDrive::fileCount ? 0 : 1;
}

int pruneOldest(const fs::path& work, const fs::path& destination) {
    const BackupRepository repository(destination, unitID);
    // Days 0 to 29 start and end before this cutoff, and day 30 starts at it: 30 * 86,400 s after
    // the first day.
    const Date cutoff = firstDay(work).adding(prunedDays * 86400.0);
    const std::size_t before = snapshotCount(repository);
    // The objects are counted before and after, outside the timed part, so walking the folders
    // does not add to the prune's time.
    std::size_t objectsBefore = 0, objectsAfter = 0;
    for (const auto& item : fs::recursive_directory_iterator(repository.root / "Objects"))
        objectsBefore += item.is_regular_file();
    const auto start = Clock::now();
    {
        const RepositoryLock lock = repository.lock();
        repository.prune(cutoff);
    }
    const double seconds = secondsSince(start);
    for (const auto& item : fs::recursive_directory_iterator(repository.root / "Objects"))
        objectsAfter += item.is_regular_file();
    std::printf("prune of the %d oldest: %zu snapshots removed, %zu objects swept, in %.2f s; peak %.0f MB\n",
                prunedDays, before - snapshotCount(repository), objectsBefore - objectsAfter, seconds, peakMB());
    note(work, "prune", seconds);
    return 0;
}

// One repository holding only the year's last snapshot, over the same objects.
void makeSingle(const BackupRepository& year, const fs::path& destination) {
    const BackupRepository single(destination, unitID);
    // A repository kept from an earlier start is used again as it is.
    if (fs::exists(single.root)) return;
    fs::create_directories(destination);
    single.initialize();
    const fs::path latest = year.root / "Snapshots" / (dayID(days - 1).string() + ".json");
    const Snapshot snapshot = JSONFile::read<Snapshot>(latest, snapshotFileSizeLimit);
    for (const SnapshotEntry& entry : snapshot.entries) {
        if (!entry.objectHash) continue;
        const fs::path to = single.objectURL(*entry.objectHash);
        createFolders(to.parent_path());
        // Hard links give this repository the year's objects without copying their content, and a
        // prune here removes only its own names for them. Links need both folders on one file
        // system, which holds as both lie in the work folder. EEXIST is expected when two entries
        // share the same content.
        if (::link(year.objectURL(*entry.objectHash).c_str(), to.c_str()) != 0 && errno != EEXIST) std::perror("link");
    }
    fs::copy_file(latest, single.root / "Snapshots" / latest.filename());
}

// 5,000 snapshots of 100 files each.
void makeMany(const fs::path& destination, const UUID& unit) {
    const BackupRepository many(destination, unit);
    if (fs::exists(many.root)) return;
    fs::create_directories(destination);
    many.initialize();
    SyntheticDrive drive;
    std::vector<SnapshotEntry> entries;
    for (int n = 0; n < 100; ++n) {
        const std::string content = drive.content(n);
        entries.push_back(SnapshotEntry{drive.fileEntry(n), SyntheticDrive::sha256Of(content),
                                        static_cast<std::int64_t>(content.size())});
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.source.path < b.source.path; });
    for (int k = 0; k < smallSnapshots; ++k) {
        // Each snapshot differs from the one before in one file, taken in turn, so over 5,000
        // snapshots each of the 100 files is edited 50 times.
        const int n = k % 100;
        ++drive.edits[static_cast<std::size_t>(n)];
        for (SnapshotEntry& entry : entries) {
            // The entries are sorted by path, so a file's number is not its position and the entry
            // is looked up by path.
            if (entry.source.path != SyntheticDrive::filePath(n)) continue;
            const std::string content = drive.content(n);
            entry = SnapshotEntry{drive.fileEntry(n), SyntheticDrive::sha256Of(content),
                                  static_cast<std::int64_t>(content.size())};
        }
        // The snapshots start 600 s apart and last 60 s: k = 1 runs from 800000600 to 800000660.
        // Only snapshot files are written, no objects, so this repository serves for listings
        // alone.
        const Snapshot snapshot(UUID::random(), unit, Date(800000000.0 + k * 600), Date(800000060.0 + k * 600), entries,
                                RunSummary());
        writeFileAtomically(many.root / "Snapshots" / (snapshot.id.string() + ".json"), encodeJSON(snapshot, true),
                            AtomicWriteOptions{0600, false});
    }
}

void removeCache(const fs::path& work) { fs::remove_all(work / "cache"); }

}  // namespace

// The program has two roles. Called with one of the -- modes below, it is a child that takes one
// measurement in the folders it is given and leaves before a work folder is chosen. Otherwise it
// prepares the data, starts those children in a fixed order and prints the summary from the notes
// they leave. XDG_CACHE_HOME is set before any child starts, so they inherit the same cache.
int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--list") {
        // The measurement's name also chooses the unit: "many" must go with the same id that main
        // passes to makeMany further down.
        return listHistory(
            argv[2], argv[3],
            std::string(argv[4]) == "many" ? *UUID::parse("0B9C8D7E-6F5A-4B3C-8D2E-1F0A9B8C7D6E") : unitID, argv[4]);
    }
    if (argc == 5 && std::string(argv[1]) == "--run") return unchangedRun(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::string(argv[1]) == "--read") return readOnce(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--read-checked") return readChecked(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--prune") return pruneOldest(argv[2], argv[3]);

    std::optional<TemporaryFolder> temporary;
    // "HistoryBenchmark <folder> --prepare" only writes what is missing of the year.
    const fs::path work = workFolder(argc > 2 ? 2 : argc, argv, temporary, "history-benchmark");
    ::setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
    const fs::path yearFolder = work / "year";
    const BackupRepository year(yearFolder, unitID);
    if (!fs::exists(year.root)) {
        fs::create_directories(yearFolder);
        year.initialize();
    }
    // Back to the year's 365 snapshots: earlier runs' snapshots go, pruned days come back.
    for (const auto& item : fs::directory_iterator(year.root / "Snapshots")) {
        // A file stays only if its name is the id of one of the 365 days; snapshots added by
        // earlier unchanged runs have other ids and would otherwise become the latest ones.
        bool aDay = false;
        for (int day = 0; day < days && !aDay; ++day) aDay = item.path().stem() == dayID(day).string();
        if (!aDay) fs::remove(item.path());
    }
    // Ends as one past the last absent day, or 0 when none is absent. After a prune of days 0 to
    // 29 it is 30, so days 0 to 29 are written again; if only day 364 is absent, it is 365 and the
    // whole year is written.
    int missing = 0;
    for (int day = 0; day < days; ++day)
        missing = fs::exists(year.root / "Snapshots" / (dayID(day).string() + ".json")) ? missing : day + 1;
    if (missing > 0) {
        const auto start = Clock::now();
        std::printf("writing days 1 to %d...\n", missing);
        writeDays(year, work, 0, missing - 1);
        std::printf("  in %.0f s\n", secondsSince(start));
    }
    if (argc == 3 && std::string(argv[2]) == "--prepare") return 0;
    const std::string folder = yearFolder.string();
    const std::string w = work.string();
    // The first read brings the files into the page cache, and the note of the second replaces its
    // figure. Each && also stops the sequence at the first child that fails.
    bool ok =
        runSelf({"--read", w, folder}) && runSelf({"--read", w, folder}) && runSelf({"--read-checked", w, folder});
    // The first listing now has to build the cache and the second finds it filled, so the order of
    // these two calls is what makes them cold and warm.
    removeCache(work);
    ok = ok && runSelf({"--list", w, folder, "listing-cold"}) && runSelf({"--list", w, folder, "listing-warm"});
    // The listings filled the cache again, so it is removed once more for the cold run.
    removeCache(work);
    ok = ok && runSelf({"--run", w, folder, "run-cold"});
    makeSingle(year, work / "single");
    const std::string single = (work / "single").string();
    // This run leaves one snapshot and fills the cache for the single repository, so that its
    // rounds below start warm like the year's. Its time is not part of the summary.
    ok = ok && runSelf({"--run", w, single, "single-first"});
    // The machine may be busy: warm runs of both take turns, and the medians are compared.
    constexpr int rounds = 7;
    // Every round on the year adds a snapshot to it, while every round on the single repository
    // first prunes back to one.
    for (int k = 0; k < rounds && ok; ++k) {
        ok = runSelf({"--run", w, folder, "run-warm-" + std::to_string(k)}) &&
             runSelf({"--run", w, single, "single-warm-" + std::to_string(k)});
    }
    // Pruning comes after the year's other measurements because it removes days they need; the
    // next start writes them back.
    ok = ok && runSelf({"--prune", w, folder});
    const UUID manyUnit = *UUID::parse("0B9C8D7E-6F5A-4B3C-8D2E-1F0A9B8C7D6E");
    makeMany(work / "many", manyUnit);
    const std::string many = (work / "many").string();
    // The first listing fills the cache, and the second one's note replaces the first, so the
    // summary shows the warm figure.
    ok = ok && runSelf({"--list", w, many, "many"}) && runSelf({"--list", w, many, "many"});
    // Leaving here keeps the summary from mixing in notes that an earlier start left in a kept
    // work folder.
    if (!ok) return 1;

    const auto [readSeconds, readMB] = measured(work, "read-once");
    const auto [checkedSeconds, checkedMB] = measured(work, "read-checked");
    const auto [coldList, coldListMB] = measured(work, "listing-cold");
    const auto [warmList, warmListMB] = measured(work, "listing-warm");
    const auto [coldRun, coldRunMB] = measured(work, "run-cold");
    // The fastest and the median of the rounds.
    auto rounded = [&](const std::string& name) {
        std::vector<std::pair<double, double>> all;
        for (int k = 0; k < rounds; ++k) all.push_back(measured(work, name + "-" + std::to_string(k)));
        // Pairs sort by their seconds first, so the front is the fastest round and index 3 of the
        // 7 is the median.
        std::sort(all.begin(), all.end());
        return std::tuple(all.front().first, all[rounds / 2].first, all.back().second);
    };
    const auto [warmRun, warmRunMedian, warmRunMB] = rounded("run-warm");
    const auto [singleRun, singleRunMedian, singleRunMB] = rounded("single-warm");
    const auto [prune, pruneMB] = measured(work, "prune");
    const auto [manyList, manyMB] = measured(work, "many");
    std::printf(
        "\nsummary (365 daily snapshots of 100,000 files); reading the files once takes %.2f s parsing only, "
        "%.2f s with the old listing's records and checks:\n",
        readSeconds, checkedSeconds);
    // The year is compared with the single repository like for like, fastest with fastest and
    // median with median. With 1.05 s against 1.00 s it prints 105 %, which is within the goal.
    std::printf(
        "  unchanged run, warm cache (fastest and median of %d): %.2f s and %.2f s = %.0f %% and %.0f %% of the "
        "same run with one snapshot kept (%.2f s and %.2f s, %.0f MB; goal within 10 %%), %.0f MB (goal < 400 MB)\n",
        rounds, warmRun, warmRunMedian, 100.0 * warmRun / singleRun, 100.0 * warmRunMedian / singleRunMedian, singleRun,
        singleRunMedian, singleRunMB, warmRunMB);
    // The two ratios use the parse-only floor and the checked reading as divisors: 3 s against 4 s
    // and 6 s prints 0.75 / 0.50.
    std::printf(
        "  unchanged run, cold cache: %.2f s = %.2f / %.2f times reading the files once (goal <= 1), %.0f MB "
        "(goal < 600 MB)\n",
        coldRun, coldRun / readSeconds, coldRun / checkedSeconds, coldRunMB);
    std::printf("  listing plus figures, warm: %.3f s (goal < 0.5 s), %.0f MB\n", warmList, warmListMB);
    std::printf(
        "  listing plus figures, cold: %.2f s = %.2f / %.2f times reading the files once (goal <= 1.5), %.0f MB "
        "(goal < 600 MB)\n",
        coldList, coldList / readSeconds, coldList / checkedSeconds, coldListMB);
    std::printf("  prune of the 30 oldest, warm: %.2f s (goal < 5 s), %.0f MB\n", prune, pruneMB);
    std::printf("  listing of 5,000 snapshots, warm: %.3f s (goal < 0.5 s), %.0f MB\n", manyList, manyMB);
    return 0;
}
