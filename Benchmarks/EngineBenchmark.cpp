// Speed and memory of backup runs over a listing of 100,000 files.
// Usage: EngineBenchmark [work folder]   (default: a temporary folder, removed afterwards)
// The first run stores every file (its time per file is given without the source's own writing);
// the unchanged second run then runs in a fresh process so its peak memory is its own.
#include <fcntl.h>
#include <unistd.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "Repository.hpp"

using namespace dorovuzeze;
namespace fs = std::filesystem;
using namespace dorovuzeze::benchmark;

namespace {

constexpr int fileCount = 100000;
constexpr int folderCount = 1000;
const UUID unitID = *UUID::parse("5E1F3A2B-0C4D-4E6F-8A9B-1C2D3E4F5A6B");



double currentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096.0 / (1024.0 * 1024.0);
}

std::string contentOf(int n) {
    std::string content = "Content of file " + std::to_string(n) + "\n";
    content.append(static_cast<std::size_t>(64 + (n * 37) % 448), static_cast<char>('a' + n % 26));
    return content;
}

std::string md5Of(const std::string& content) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(content.data(), content.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
    return out;
}

// A Drive-like listing made up in memory; downloads write the files' contents.
class SyntheticSource : public BackupSource {
public:
    SyntheticSource() {
        for (int f = 0; f < folderCount; ++f) {
            listing_.push_back(SourceEntry{"1folder" + std::to_string(100000000 + f), folderPath(f), "directory",
                                           "application/vnd.google-apps.folder", 0, std::nullopt, true});
        }
        for (int n = 0; n < fileCount; ++n) {
            const std::string content = contentOf(n);
            listing_.push_back(SourceEntry{"1file" + std::to_string(1000000000000LL + n) + "AbCdEfGhIjKlMnOpQrS",
                                           folderPath(n % folderCount) + "/Document " + std::to_string(n) + ".txt",
                                           std::to_string(n % 97 + 1), "text/plain",
                                           static_cast<std::int64_t>(content.size()), md5Of(content), false});
            index_[listing_.back().path] = n;
        }
    }

    std::vector<SourceEntry> inventory(const CancellationToken&) override { return listing_; }

    std::vector<fs::path> download(const std::vector<SourceEntry>& entries, const fs::path& root,
                                   const CancellationToken&) override {
        const auto start = Clock::now();
        const fs::path batch = root / std::to_string(++batches_);
        createFolders(batch);
        std::vector<fs::path> files;
        for (const SourceEntry& entry : entries) {
            const fs::path target = files.emplace_back(batch / std::to_string(files.size()));
            const std::string content = contentOf(index_.at(entry.path));
            UniqueFD fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            writeAll(fd.get(), content, target);
        }
        writingSeconds += secondsSince(start);
        return files;
    }

    double writingSeconds = 0;

private:
    static std::string folderPath(int f) { return "Team " + std::to_string(f / 50) + "/Folder " + std::to_string(f); }
    std::vector<SourceEntry> listing_;
    std::unordered_map<std::string, int> index_;
    int batches_ = 0;
};

// Folder flushes of the run, counted and timed through the file helpers' seam.
int folderFlushes = 0;
double folderFlushSeconds = 0;
int timedFolderFlush(int fd) {
    const auto start = Clock::now();
    const int result = ::fsync(fd);
    folderFlushSeconds += secondsSince(start);
    ++folderFlushes;
    return result;
}

int unchangedRun(const fs::path& destination) {
    SyntheticSource source;
    SyncUnit unit;
    unit.id = unitID;
    const double before = currentMB();
    const auto start = Clock::now();
    int texts = 0;
    const Snapshot snapshot =
        BackupEngine().run(unit, destination, source, [&](const std::string&) { ++texts; });
    const double seconds = secondsSince(start);
    std::printf("unchanged run: %zu entries, %lld unchanged, %d progress texts, %.2f s (goal < 2 s); peak memory "
                "%.0f MB (goal < 400 MB), of which the source's own listing held %.0f MB before the run\n",
                snapshot.entries.size(), static_cast<long long>(snapshot.summary.unchanged), texts, seconds, peakMB(),
                before);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--unchanged") return unchangedRun(argv[2]);
    std::optional<TemporaryFolder> temporary;
    const fs::path work = workFolder(argc, argv, temporary, "engine-benchmark");
    const BackupRepository repository(work, unitID);
    if (!fs::exists(repository.root)) {
        repository.initialize();
        SyntheticSource source;
        SyncUnit unit;
        unit.id = unitID;
        fileSystemCalls().syncFolder = timedFolderFlush;
        const auto start = Clock::now();
        const Snapshot first = BackupEngine().run(unit, work, source, [](const std::string&) {});
        const double seconds = secondsSince(start);
        fileSystemCalls() = FileSystemCalls::system();
        std::printf("first run: %lld files added in %.1f s; the source wrote them in %.1f s; %.3f ms per file for the "
                    "engine (digest, checks, move, 0600, flush, snapshot); %d folder flushes took %.2f s of it\n",
                    static_cast<long long>(first.summary.added), seconds, source.writingSeconds,
                    (seconds - source.writingSeconds) * 1000.0 / fileCount, folderFlushes, folderFlushSeconds);
    }
    for (int round = 0; round < 3; ++round) {
        // Keep only the latest snapshot, so each round has exactly one previous snapshot.
        repository.prune(Date::now().adding(86400));
        if (!runSelf({"--unchanged", work.string()})) return 1;
    }
    return 0;
}
