// Speed and memory of the object store's digest and of listing a large history.
// Usage: RepositoryBenchmark [work folder]   (default: a temporary folder, removed afterwards)
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "Model/Snapshot.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/FileDigest.hpp"
#include "System/Date.hpp"
#include "System/Files.hpp"
#include "System/JSONFile.hpp"
#include "System/UUID.hpp"
#include "System/UniqueFD.hpp"

using namespace dorovuzeze;
namespace fs = std::filesystem;
using namespace dorovuzeze::benchmark;

namespace {

// Measures two things in one work folder: how fast files are digested, and how long a large
// snapshot history takes to load. The main run digests two large files, writes the history if the
// repository is not there yet, and then starts the program again with --list. That second run does
// nothing but load the snapshots, so its time and peak memory are free of the digest buffers and
// of the history's construction. Both runs find the same repository because they combine the same
// folder with this fixed unit id.
const UUID unit = *UUID::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");

// Draws one generator value per character, so a fixed seed gives the same text in each run. The
// alphabet must not be empty, since its length is the divisor.
std::string randomText(std::mt19937_64& random, std::size_t length, const char* alphabet) {
    const std::size_t count = std::strlen(alphabet);
    std::string out(length, ' ');
    for (char& c : out) c = alphabet[random() % count];
    return out;
}

// OpenSSL's one-shot digest over a buffer, for comparison.
double oneShotSeconds(const EVP_MD* type, const std::vector<unsigned char>& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const auto start = Clock::now();
    EVP_Digest(data.data(), data.size(), out, &length, type, nullptr);
    return secondsSince(start);
}

// Digests a sparse file for the memory figure, then random data for the speed figure. Each file is
// removed after its measurement, so only one takes up the work folder at a time.
void digestBenchmark(const fs::path& work) {
    // A sparse multi-GB file: memory must stay at one chunk.
    const fs::path sparse = work / "sparse.bin";
    {
        UniqueFD fd(::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        // The shift is done in 64 bits because 3 * 2^30 = 3,221,225,472 does not fit an int. A
        // failure is only reported, and the digest then runs on an empty file.
        if (::ftruncate(fd.get(), std::int64_t{3} << 30) != 0) std::perror("ftruncate");
    }
    // Taken before the digest, because a peak never falls: only the growth from this figure to the
    // later one can be put down to the digest.
    const double before = peakMB();
    const auto sparseStart = Clock::now();
    const FileDigest digest = BackupRepository::digest(sparse);
    std::printf("digest of a 3 GiB file: %.1f s, %lld bytes, peak memory %.0f MB before and %.0f MB after\n",
                secondsSince(sparseStart), static_cast<long long>(digest.size), before, peakMB());
    fs::remove(sparse);

    constexpr std::size_t size = std::size_t{1} << 30;
    std::vector<unsigned char> data(size);
    std::mt19937_64 random(1);
    // Fills eight bytes per draw. The size is a multiple of 8, so the last copy ends exactly at
    // the end of the buffer.
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = random();
        std::memcpy(data.data() + i, &value, 8);
    }
    const fs::path file = work / "digest.bin";
    {
        UniqueFD fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        writeAll(fd.get(), std::string_view(reinterpret_cast<const char*>(data.data()), size), file);
    }
    BackupRepository::digest(file);  // warm the page cache
    const double sha = oneShotSeconds(EVP_sha256(), data);
    const double md5 = oneShotSeconds(EVP_md5(), data);
    // clear() alone keeps the capacity; shrink_to_fit() asks for the 1 GiB to be given back before
    // our own digest is timed.
    data.clear();
    data.shrink_to_fit();
    const auto start = Clock::now();
    BackupRepository::digest(file);
    const double ours = secondsSince(start);
    const double mb = size / 1e6;
    // The percentage compares times, not rates. With SHA-256 at 2.0 s and MD5 at 1.5 s, a digest
    // of 4.0 s gives 100 * 3.5 / 4.0 = 87.5 %.
    std::printf(
        "digest of 1 GiB (page cache): %.0f MB/s; OpenSSL SHA-256 %.0f MB/s, MD5 %.0f MB/s, "
        "both back to back %.0f MB/s; ours is %.0f %% of back to back (goal >= 85 %%)\n",
        mb / ours, mb / sha, mb / md5, mb / (sha + md5), 100.0 * (sha + md5) / ours);
    fs::remove(file);
}

// Writes `count` snapshots of `entries` entries each; most files are shared between snapshots.
void writeHistory(const BackupRepository& repository, int count, int entries) {
    // A fixed seed keeps paths, ids and sizes alike between runs; only the snapshot ids differ.
    std::mt19937_64 random(2);
    const char* hex = "0123456789abcdef";
    const char* idChars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
    const char* types[] = {"application/pdf", "image/jpeg", "text/plain",
                           "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                           "application/vnd.google-apps.document"};
    std::vector<SnapshotEntry> current;
    // 100,000 entries give 2000 folders. Fewer than 50 entries would give none, and newFile would
    // then divide by zero.
    const int folders = entries / 50;
    for (int f = 0; f < folders; ++f) {
        char path[64];
        std::snprintf(path, sizeof path, "Projects/Team %02d/Folder %03d", f % 20, f);
        current.push_back(SnapshotEntry{SourceEntry{"1" + randomText(random, 32, idChars), path, "directory",
                                                    "application/vnd.google-apps.folder", 0, std::nullopt, true},
                                        std::nullopt, 0});
    }
    for (int f = 0; f < 20; ++f) {
        char path[32];
        std::snprintf(path, sizeof path, "Projects/Team %02d", f);
        current.push_back(SnapshotEntry{SourceEntry{"1" + randomText(random, 32, idChars), path, "directory",
                                                    "application/vnd.google-apps.folder", 0, std::nullopt, true},
                                        std::nullopt, 0});
    }
    current.push_back(SnapshotEntry{SourceEntry{"1" + randomText(random, 32, idChars), "Projects", "directory",
                                                "application/vnd.google-apps.folder", 0, std::nullopt, true},
                                    std::nullopt, 0});
    // The number n makes each path unique and picks the folder: with 2000 folders, n = 2021 lands
    // in "Team 01/Folder 021", the same pairing the folder loop used, so each file's parent is in
    // the list. Google-native files have no size (-1) and no checksum of their own, only a stored
    // size.
    auto newFile = [&](int n) {
        const char* type = types[random() % 5];
        const bool native = std::string_view(type).starts_with("application/vnd.google-apps.");
        const std::int64_t size = native ? -1 : static_cast<std::int64_t>(random() % 5000000);
        char path[96];
        const int f = n % folders;
        std::snprintf(path, sizeof path, "Projects/Team %02d/Folder %03d/Document %06d final.%s", f % 20, f, n,
                      native ? "docx" : "pdf");
        return SnapshotEntry{
            SourceEntry{"1" + randomText(random, 32, idChars), path, std::to_string(random() % 9000 + 1), type, size,
                        native ? std::nullopt : std::optional<std::string>(randomText(random, 32, hex)), false},
            randomText(random, 64, hex), native ? static_cast<std::int64_t>(random() % 90000) : size};
    };
    int next = 0;
    while (static_cast<int>(current.size()) < entries) current.push_back(newFile(next++));
    for (int s = 0; s < count; ++s) {
        // About 2 % of the files change between runs.
        for (int k = 0; k < entries / 50; ++k) {
            // The directories fill the front of the list: the folders, 20 teams and "Projects".
            // Skipping folders + 21 places means only files are replaced, here indexes 2021 to
            // 99,999.
            const std::size_t at = folders + 21 + random() % (current.size() - folders - 21);
            current[at] = newFile(next++);
        }
        // A copy is sorted, since sorting the list itself would mix directories among the files
        // and break the index arithmetic above.
        std::vector<SnapshotEntry> sorted = current;
        std::sort(sorted.begin(), sorted.end(),
                  [](const SnapshotEntry& a, const SnapshotEntry& b) { return a.source.path < b.source.path; });
        // Start times lie one day (86,400 s) apart, and each run lasts 100 s.
        const Snapshot snapshot(UUID::random(), unit, Date(800000000.0 + s * 86400), Date(800000100.0 + s * 86400),
                                std::move(sorted), RunSummary());
        JSONFile::write(snapshot, repository.root / "Snapshots" / (snapshot.id.string() + ".json"));
    }
}

// Only the loading is timed; the entries are counted afterwards.
int listHistory(const fs::path& destination) {
    const BackupRepository repository(destination, unit);
    const auto start = Clock::now();
    const std::vector<Snapshot> snapshots = repository.snapshots();
    const double seconds = secondsSince(start);
    std::size_t entries = 0;
    for (const auto& s : snapshots) entries += s.entries.size();
    std::printf(
        "snapshots(): %zu snapshots, %zu entries in %.2f s (goal < 5 s), peak memory %.0f MB (goal < 1500 MB)\n",
        snapshots.size(), entries, seconds, peakMB());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before the work folder is chosen, or "--list" would be taken for its path.
    if (argc == 3 && std::string(argv[1]) == "--list") return listHistory(argv[2]);
    std::optional<TemporaryFolder> temporary;
    const fs::path work = workFolder(argc, argv, temporary, "repository-benchmark");
    digestBenchmark(work);

    const BackupRepository repository(work, unit);
    // A work folder kept from an earlier run already holds the history, so only the digests and
    // the listing are repeated.
    if (!fs::exists(repository.root)) {
        repository.initialize();
        const auto start = Clock::now();
        writeHistory(repository, 30, 100000);
        std::printf("wrote 30 snapshots of 100,000 entries in %.1f s\n", secondsSince(start));
    }
    std::uintmax_t bytes = 0;
    for (const auto& item : fs::directory_iterator(repository.root / "Snapshots")) bytes += item.file_size();
    std::printf("snapshot files: %.0f MB in total\n", bytes / 1e6);
    // The temporary folder, if one was made, lives until main returns, so it is still there for
    // the second run. That run's success decides the exit code.
    return runSelf({"--list", work.string()}) ? 0 : 1;
}
