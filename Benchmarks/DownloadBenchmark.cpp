// A first backup of 3,200 files through the engine and the rclone source, against the fake Google
// server (in a child process) and the fake rclone made to take 200 ms per file, as a Drive stream
// serves small files a few a second. One batch after another it would take at least
// 3,200 x 200 ms = 640 s; the same figure for the number of files given is printed beside ours.
// Usage: DownloadBenchmark [files] [seconds per file]   (defaults 3200 and 0.2)
#include <stdlib.h>

#include <cstdio>

#include "BenchmarkSupport.hpp"
#include "FakeGoogleServerDrive.hpp"
#include "FakeRclone.hpp"
#include "FakeServerChild.hpp"
#include "Google/Credentials.hpp"
#include "Google/DriveAPI.hpp"
#include "Google/GoogleAuth.hpp"
#include "Google/OAuthClient.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "Processes/RcloneDriveSource.hpp"
#include "Repository/BackupEngine.hpp"
#include "Repository/BackupRepository.hpp"
#include "System/Base64.hpp"
#include "System/Date.hpp"
#include "System/Files.hpp"
#include "System/JSON.hpp"
#include "System/UUID.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::benchmark;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const int files = argc >= 2 ? std::atoi(argv[1]) : 3200;
    const double perFile = argc >= 3 ? std::atof(argv[2]) : 0.2;
    const FakeServerChild server([&](test::FakeGoogleServer& fake) {
        test::FakeDrive& drive = test::FakeDrive::of(fake);
        drive.add(test::FakeDrive::folder("folder-1", "Folder", "root"));
        for (int i = 0; i < files; ++i) {
            const std::string id = "file" + std::to_string(i);
            const std::string content = test::FakeRclone::generatedContent(id);
            auto item = test::FakeDrive::file(id, "File " + std::to_string(i) + ".txt", "folder-1",
                                              std::to_string(content.size()));
            item.md5Checksum = SyntheticDrive::md5Of(content);
            drive.add(item);
        }
    });
    test::FakeRclone rclone;
    rclone.generated = true;
    rclone.delayPerFileSeconds = perFile;
    rclone.write();

    test::TestFolder data;
    ::setenv("TAVO_DATA_DIR", data.path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (data / "cache").c_str(), 1);
    const OAuthToken token{"access", "refresh", Date::now().adding(7200), GoogleScopes::drive};
    const std::string json = encodeJSON(token, false);
    AppCredentials::save(Bytes(json.begin(), json.end()), GoogleAuth::storageIdentifier("bench"));

    SyncUnit unit;
    unit.id = UUID::random();
    unit.accountID = "bench";
    unit.source = DriveLocation{"folder-1", "Folder", std::nullopt};
    const fs::path destination = data / "destination";
    createFolders(destination);
    BackupRepository(destination, unit.id).initialize();
    RcloneDriveSource source(
        DriveAPI{
            GoogleAuth(OAuthClient{"bench.apps.googleusercontent.com", "secret", std::nullopt}, server.endpoints()),
            "bench"},
        unit.source, test::FakeRclone::program());
    const auto start = Clock::now();
    const Snapshot snapshot = BackupEngine().run(unit, destination, source, [](const std::string&) {});
    const double seconds = secondsSince(start);
    std::printf(
        "first backup of %lld files, %.0f ms per file in each rclone child: %.1f s with %zu batches at once "
        "(target < 200 s for 3,200 files at 200 ms); one batch after another: at least %.0f s\n",
        static_cast<long long>(snapshot.summary.added), perFile * 1000, seconds, source.concurrentDownloads(),
        files * perFile);
    return snapshot.summary.added == files ? 0 : 1;
}
