// Inventory of a Drive tree of 100,000 items in 10,000 folders, served by the fake Google server
// in a child process so that the figures (wall time, CPU time, peak memory) are the client's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Credentials.hpp"
#include "DriveAPI.hpp"
#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerDrive.hpp"
#include "FakeServerChild.hpp"
#include "Platform/JSON.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

constexpr int topFolders = 100;
constexpr int subfoldersEach = 99;  // 100 + 100 * 99 = 10,000 folders
constexpr int filesPerFolder = 9;   // 10,000 * 9 = 90,000 files

void addFiles(FakeDrive& drive, const std::string& folder, int& counter) {
    for (int k = 0; k < filesPerFolder; ++k, ++counter) {
        FakeDriveItem item = FakeDrive::file("f" + std::to_string(counter), "File " + std::to_string(counter) + ".txt",
                                             folder, std::to_string(1000 + counter));
        item.md5Checksum = "0123456789abcdef0123456789abcdef";
        item.version = std::to_string(counter % 17 + 1);
        drive.add(std::move(item));
    }
}

void fill(FakeGoogleServer& server) {
    FakeDrive& drive = FakeDrive::of(server);
    int counter = 0;
    for (int i = 0; i < topFolders; ++i) {
        const std::string top = "a" + std::to_string(i);
        drive.add(FakeDrive::folder(top, "Folder " + std::to_string(i), "root"));
        addFiles(drive, top, counter);
        for (int j = 0; j < subfoldersEach; ++j) {
            const std::string sub = "b" + std::to_string(i) + "_" + std::to_string(j);
            drive.add(FakeDrive::folder(sub, "Part " + std::to_string(j), top));
            addFiles(drive, sub, counter);
        }
    }
}

double seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

}  // namespace

int main() {
    const benchmark::FakeServerChild server(fill);

    TestFolder data;
    ::setenv("TAVO_DATA_DIR", data.path().c_str(), 1);
    OAuthToken token{"access", "refresh", Date(Date::now().secondsSinceReferenceDate + 7200),
                     std::string(GoogleScopes::drive)};
    const std::string json = encodeJSON(token, false);
    AppCredentials::save(Bytes(json.begin(), json.end()), GoogleAuth::storageIdentifier("bench"));
    DriveAPI api{GoogleAuth(OAuthClient{"bench.apps.googleusercontent.com", std::nullopt, std::nullopt},
                            server.endpoints()),
                 "bench"};

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const auto entries = api.inventory(DriveLocation{"root", "My Drive", std::nullopt}, CancellationToken());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);

    std::printf("entries: %zu (folders: %d)\n", entries.size(), topFolders + topFolders * subfoldersEach);
    std::printf("wall time: %.2f s (includes the server's answers)\n", wall);
    std::printf("client CPU time: %.2f s user, %.2f s system\n", seconds(after.ru_utime) - seconds(before.ru_utime),
                seconds(after.ru_stime) - seconds(before.ru_stime));
    std::printf("peak memory: %.1f MB (before the inventory: %.1f MB)\n", after.ru_maxrss / 1024.0,
                before.ru_maxrss / 1024.0);
    return entries.size() == 100000 ? 0 : 1;
}
