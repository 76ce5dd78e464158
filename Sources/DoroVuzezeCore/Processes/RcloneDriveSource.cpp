#include "Processes/RcloneDriveSource.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Google/OAuthClient.hpp"
#include "Model/BackupPaths.hpp"
#include "Model/DestinationMessages.hpp"
#include "Model/Snapshot.hpp"
#include "Processes/ProcessRunner.hpp"
#include "System/ASCII.hpp"
#include "System/Bundle.hpp"
#include "System/Cancellation.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/Files.hpp"
#include "System/JSON.hpp"
#include "System/Unicode.hpp"
#include "System/UniqueFD.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

constexpr std::size_t batchSize = 32;

const std::vector<std::string> fixedArguments = {"backend",
                                                 "copyid",
                                                 "tavo:",
                                                 "--config",
                                                 "/dev/null",
                                                 "--drive-export-formats",
                                                 "docx,xlsx,pptx,svg",
                                                 "--retries",
                                                 "3",
                                                 "--low-level-retries",
                                                 "5",
                                                 "--contimeout",
                                                 "20s",
                                                 "--timeout",
                                                 "5m",
                                                 "--log-level",
                                                 "ERROR",
                                                 "--stats",
                                                 "0",
                                                 "--"};

// ISO 8601 internet date-time in UTC with whole seconds, e.g. 2025-01-02T03:04:05Z.
std::string internetDateTime(Date date) {
    const time_t seconds = static_cast<time_t>(std::floor(date.unixSeconds()));
    struct tm parts {};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// The token as rclone's configuration expects it.
std::string tokenDocument(const OAuthToken& token) {
    JSONWriter w(false);
    w.beginObject();
    member(w, "access_token", token.accessToken);
    member(w, "expiry", internetDateTime(token.expiry));
    member(w, "refresh_token", token.refreshToken);
    member(w, "token_type", "Bearer");
    w.endObject();
    return w.take();
}

// Everything rclone needs for one run: the remote "tavo:" is described by these variables alone.
std::map<std::string, std::string> rcloneEnvironment(const OAuthClient& client, const OAuthToken& token,
                                                     const std::optional<std::string>& sharedDriveID) {
    std::map<std::string, std::string> environment = {
        {"RCLONE_CONFIG_TAVO_TYPE", "drive"},
        {"RCLONE_CONFIG_TAVO_SCOPE", "drive.readonly"},
        {"RCLONE_CONFIG_TAVO_CLIENT_ID", client.client_id},
        {"RCLONE_CONFIG_TAVO_TOKEN", tokenDocument(token)},
    };
    if (client.client_secret) environment["RCLONE_CONFIG_TAVO_CLIENT_SECRET"] = *client.client_secret;
    if (sharedDriveID) environment["RCLONE_CONFIG_TAVO_TEAM_DRIVE"] = *sharedDriveID;
    return environment;
}

// A file name for the entry at `position` of its batch: the position keeps it unique (an item
// listed twice has one id), the id makes it recognisable, and nothing in it is the user's.
std::string stagedName(std::size_t position, std::string_view id) {
    std::string name = std::to_string(position) + "-";
    for (const char c : id.substr(0, 100)) name.push_back(ascii::isAlphanumeric(c) || c == '-' || c == '_' ? c : '_');
    return name;
}

// The folder one batch downloads into, held open so that its identity stays the one it had when
// it was made (FUSE shares number a folder anew once the kernel forgets it).
struct BatchFolder {
    fs::path path;
    UniqueFD held;

    // Whether the path still names the folder made: rclone makes missing folders on the way to a
    // file, so after a share dropped it writes into a new chain of folders on the local disk.
    bool isGone() const {
        struct stat made {};
        const auto status = linkStatus(path);
        return !status || ::fstat(held.get(), &made) != 0 || status->st_dev != made.st_dev ||
               status->st_ino != made.st_ino;
    }
};

// A new, empty folder for one batch inside the root. The root is never made: one that is gone is
// a destination removed or unplugged, and making it again would put downloads where no backup is.
BatchFolder makeBatchFolder(const std::string& rootText) {
    std::string pattern = rootText + "/batch-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        if (errno == ENOENT) throw destinationUnavailableError();
        throwFileError(errno, "The folder " + quoted(rootText) + " could not be written");
    }
    UniqueFD held(::open(pattern.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held) throw destinationWentAwayError();
    return BatchFolder{pattern, std::move(held)};
}

// Fails a batch that did not leave every file in place, naming the cause: the destination gone
// (a share that dropped, a disk pulled out), the destination full (what writing there says, as
// rclone's own error tells it), a signal that stopped rclone, its exit status, or a file rclone did
// not write although it said it had.
void checkBatch(const ProcessRunner::Result& result, const BatchFolder& batch, const std::string& rootText,
                const std::vector<SourceEntry>& entries, const std::vector<fs::path>& files, std::size_t start,
                std::size_t end) {
    if (result.signal != 0) {
        const char* name = ::sigabbrev_np(result.signal);
        const std::string number = std::to_string(result.signal);
        const std::string signal = name ? "SIG" + std::string(name) + " (" + number + ")" : number;
        throw BackupError("rclone was stopped by the signal " + signal +
                          " before this batch was downloaded. Earlier backups are safe.");
    }
    // Whatever rclone made of it, and even when it says it wrote every file. What rclone wrote at
    // the path instead, on the local disk, goes: the folder's name is this batch's own.
    if (batch.isGone()) {
        removeTreeQuietly(batch.path);
        throw destinationWentAwayError();
    }
    if (result.status != 0) {
        // rclone writes the system's words for a failed write, in lower case.
        const std::string output = ascii::lowercased(result.outputText());
        for (const int full : {ENOSPC, EDQUOT}) {
            if (output.find(ascii::lowercased(errnoText(full))) != std::string::npos) {
                throwFileError(full, "The folder " + quoted(rootText) + " could not be written");
            }
        }
        throw BackupError("rclone could not download this batch (exit " + std::to_string(result.status) +
                          "). Check connectivity, download permissions, and Google export limits. "
                          "Earlier backups are safe.");
    }
    for (std::size_t i = start; i < end; ++i) {
        if (entries[i].isDirectory) continue;
        const auto status = linkStatus(files[i]);
        if (!status || !S_ISREG(status->st_mode)) throw BackupError(missingDownloadMessage(entries[i].path));
    }
}

bool isExecutableFile(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

std::vector<fs::path> RcloneDriveSource::candidates() {
    return {Bundle::current().helpers / "rclone", "/opt/homebrew/bin/rclone", "/usr/local/bin/rclone",
            "/usr/bin/rclone"};
}

std::optional<fs::path> RcloneDriveSource::locate() { return locate(candidates()); }

std::optional<fs::path> RcloneDriveSource::locate(const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates) {
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

std::vector<SourceEntry> RcloneDriveSource::inventory(const CancellationToken& cancel) {
    return api.inventory(location, cancel);
}

std::vector<fs::path> RcloneDriveSource::download(const std::vector<SourceEntry>& entries, const fs::path& root,
                                                  const CancellationToken& cancel) {
    // Always absolute: rclone takes a destination whose first piece holds a colon for a remote.
    std::string rootText = fs::absolute(root).string();
    while (rootText.size() > 1 && rootText.ends_with('/')) rootText.pop_back();

    std::vector<fs::path> files(entries.size());
    for (std::size_t start = 0; start < entries.size(); start += batchSize) {
        const std::size_t end = std::min(entries.size(), start + batchSize);
        // A fresh token per batch: a long download may outlive the previous one.
        const OAuthToken token = api.auth.token(api.accountID, cancel);
        const auto environment = rcloneEnvironment(api.auth.client(), token, location.sharedDriveID);

        std::vector<std::string> arguments = fixedArguments;
        std::optional<BatchFolder> batchFolder;
        for (std::size_t i = start; i < end; ++i) {
            const SourceEntry& entry = entries[i];
            BackupPaths::validate(entry.path);
            if (entry.isDirectory) continue;
            if (!batchFolder) batchFolder = makeBatchFolder(rootText);
            files[i] = batchFolder->path / stagedName(i - start, entry.id);
            arguments.push_back(entry.id);
            arguments.push_back(files[i].string());
        }

        // A batch of folders only has nothing to fetch; rclone would refuse a command without pairs.
        if (arguments.size() == fixedArguments.size()) continue;
        const auto result = ProcessRunner::run(executable, arguments, environment, cancel);
        checkBatch(result, *batchFolder, rootText, entries, files, start, end);
    }
    return files;
}

}  // namespace dorovuzeze
