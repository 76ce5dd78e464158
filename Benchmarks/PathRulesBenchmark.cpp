// Times the path rules on a listing the size of a large Drive folder.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "Model/BackupPaths.hpp"
#include "Model/Snapshot.hpp"

using namespace dorovuzeze;

// Builds an in-memory list of 100,000 entries, 5000 folders each followed by its 19 files, and
// times one pass of BackupPaths::validateEntries over it; nothing is read from disk.
int main() {
    std::vector<SourceEntry> entries;
    const int folders = 5000, filesPerFolder = 19;
    // 5000 * (19 + 1) = 100,000 slots up front, so the vector never moves its entries while it
    // grows.
    entries.reserve(folders * (filesPerFolder + 1));
    for (int f = 0; f < folders; ++f) {
        // A few names outside ASCII, as real Drives have.
        const std::string dir = "Projects/" + std::string(f % 10 == 0 ? "R\u00e9sum\u00e9s " : "Team ") +
                                std::to_string(f / 100) + "/Folder " + std::to_string(f);
        entries.push_back(SourceEntry{"d" + std::to_string(f), dir, "directory", "application/vnd.google-apps.folder",
                                      0, std::nullopt, true});
        for (int i = 0; i < filesPerFolder; ++i) {
            entries.push_back(SourceEntry{"f" + std::to_string(f) + "_" + std::to_string(i),
                                          dir + "/Document " + std::to_string(i) + ".pdf", "12", "application/pdf",
                                          123456, "0cc175b9c0f1b6a831c399e269772661", false});
        }
    }
    // The clock starts once the list is complete, so building the strings does not count towards
    // the time.
    const auto start = std::chrono::steady_clock::now();
    BackupPaths::validateEntries(entries);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, hence the division by 1024. It is the peak of the whole
    // process, the entry list included.
    std::printf("validateEntries: %zu entries in %.3f s (goal: well under 1 s), peak memory %.0f MB\n", entries.size(),
                seconds, usage.ru_maxrss / 1024.0);
    return 0;
}
