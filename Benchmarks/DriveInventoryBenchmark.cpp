// Inventory of a Drive tree of 100,000 items in 10,000 folders, served by the fake Google server
// in a child process so that the figures (wall time, CPU time, peak memory) are the client's:
// once with answers at once, once with every answer 100 ms late, as Google's are; both results
// must be the tree's listing.
// Usage: DriveInventoryBenchmark [delay in ms]   (default: 0, then 100)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerDrive.hpp"
#include "FakeServerChild.hpp"
#include "Google/Credentials.hpp"
#include "Google/DriveAPI.hpp"
#include "Google/GoogleAuth.hpp"
#include "Google/OAuthClient.hpp"
#include "Model/SyncUnit.hpp"
#include "System/Base64.hpp"
#include "System/Cancellation.hpp"
#include "System/Date.hpp"
#include "System/JSON.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

constexpr int topFolders = 100;
constexpr int subfoldersEach = 99;  // 100 + 100 * 99 = 10,000 folders
constexpr int filesPerFolder = 9;   // 10,000 * 9 = 90,000 files

// `counter` runs on across calls, which keeps ids and names unique in the whole tree: the first
// folder gets files 0 to 8, the next 9 to 17.
void addFiles(FakeDrive& drive, const std::string& folder, int& counter) {
    for (int k = 0; k < filesPerFolder; ++k, ++counter) {
        FakeDriveItem item = FakeDrive::file("f" + std::to_string(counter), "File " + std::to_string(counter) + ".txt",
                                             folder, std::to_string(1000 + counter));
        // The same checksum for each file is enough here, since the result is compared by path
        // alone.
        item.md5Checksum = "0123456789abcdef0123456789abcdef";
        // Versions cycle from 1 to 17: counter 16 gives "17" and counter 17 gives "1" again.
        item.version = std::to_string(counter % 17 + 1);
        drive.add(std::move(item));
    }
}

// Numbers the files folder by folder: a top folder's own files first, then those of its
// subfolders. `expectedPaths` repeats this walk, so a change of order or naming here has to be
// made there too.
void fill(FakeGoogleServer& server) {
    FakeDrive& drive = FakeDrive::of(server);
    int counter = 0;
    for (int i = 0; i < topFolders; ++i) {
        const std::string top = "a" + std::to_string(i);
        drive.add(FakeDrive::folder(top, "Folder " + std::to_string(i), "root"));
        addFiles(drive, top, counter);
        for (int j = 0; j < subfoldersEach; ++j) {
            // The underscore keeps the ids apart: without it, i = 1 with j = 11 and i = 11 with j
            // = 1 would both give "b111".
            const std::string sub = "b" + std::to_string(i) + "_" + std::to_string(j);
            drive.add(FakeDrive::folder(sub, "Part " + std::to_string(j), top));
            addFiles(drive, sub, counter);
        }
    }
}

double seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// The tree's listing as the inventory gives it: every path, sorted.
std::vector<std::string> expectedPaths() {
    // Built from the constants alone and not from the server's data, so it is an independent
    // check. Folder 0 holds files 0 to 8, its Part 0 files 9 to 17, and Folder 1 starts at file
    // 900.
    std::vector<std::string> paths;
    int counter = 0;
    auto files = [&](const std::string& folder) {
        for (int k = 0; k < filesPerFolder; ++k, ++counter)
            paths.push_back(folder + "/File " + std::to_string(counter) + ".txt");
    };
    for (int i = 0; i < topFolders; ++i) {
        const std::string top = "Folder " + std::to_string(i);
        paths.push_back(top);
        files(top);
        for (int j = 0; j < subfoldersEach; ++j) {
            paths.push_back(top + "/Part " + std::to_string(j));
            files(top + "/Part " + std::to_string(j));
        }
    }
    // Plain byte order of whole paths: "Folder 1/File 900.txt" comes before "Folder 10", because
    // "/" sorts before "0", and "Folder 10" comes before "Folder 2".
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Returns whether the listing matched; the times and memory are only printed and do not affect the
// result.
bool inventoryWith(int delayMilliseconds) {
    // A connection per request: the fake's kept-open connections notice a next request only every
    // 10 ms, which would be the server's delay, not the client's.
    const benchmark::FakeServerChild server([&](FakeGoogleServer& fake) {
        fake.setAnswerDelay(std::chrono::milliseconds(delayMilliseconds));
        fill(fake);
    });

    TestFolder data;
    ::setenv("TAVO_DATA_DIR", data.path().c_str(), 1);
    // Valid for two hours from now, so the token does not expire during the run.
    OAuthToken token{"access", "refresh", Date(Date::now().secondsSinceReferenceDate + 7200),
                     std::string(GoogleScopes::drive)};
    const std::string json = encodeJSON(token, false);
    // Saved under the same account name, "bench", that the DriveAPI below is given; the two have
    // to agree.
    AppCredentials::save(Bytes(json.begin(), json.end()), GoogleAuth::storageIdentifier("bench"));
    DriveAPI api{
        GoogleAuth(OAuthClient{"bench.apps.googleusercontent.com", std::nullopt, std::nullopt}, server.endpoints()),
        "bench"};

    // These figures add up over the life of the process, so the CPU time of one run is the
    // difference of two readings. RUSAGE_SELF leaves out child processes, and with them the
    // server.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const auto entries = api.inventory(DriveLocation{"root", "My Drive", std::nullopt}, CancellationToken());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);

    std::vector<std::string> paths;
    for (const auto& entry : entries) paths.push_back(entry.path);
    // Equal only with the same paths in the same order, so a missing, doubled or misplaced entry
    // fails.
    const bool same = paths == expectedPaths();
    const int folders = topFolders + topFolders * subfoldersEach;
    std::printf("answers %d ms late: %zu entries (folders: %d), %s the tree's listing\n", delayMilliseconds,
                entries.size(), folders, same ? "exactly" : "NOT");
    std::printf("  wall time: %.2f s (includes the server's answers)%s\n", wall,
                delayMilliseconds >= 100 ? " (goal < 300 s)" : "");
    // One request for each folder and one for the root: 10,001 x 100 ms is about 1000 s. Without a
    // delay the bound would be 0 and is left out.
    if (delayMilliseconds > 0) {
        std::printf("  one request at a time would wait at least %d x %d ms = %.0f s\n", folders + 1, delayMilliseconds,
                    (folders + 1) * delayMilliseconds / 1000.0);
    }
    std::printf("  client CPU time: %.2f s user, %.2f s system\n", seconds(after.ru_utime) - seconds(before.ru_utime),
                seconds(after.ru_stime) - seconds(before.ru_stime));
    // On Linux `ru_maxrss` is in KB and is a peak that does not fall again, so in a second run the
    // "before" figure already includes the first run's peak.
    std::printf("  peak memory: %.1f MB (before the inventory: %.1f MB)\n", after.ru_maxrss / 1024.0,
                before.ru_maxrss / 1024.0);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) return inventoryWith(std::atoi(argv[1])) ? 0 : 1;
    // The delayed run is skipped when the first one fails.
    return inventoryWith(0) && inventoryWith(100) ? 0 : 1;
}
