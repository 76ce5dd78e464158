#pragma once
// Read-only Google Drive client of one account: the places to back up, folder listings in name
// order, and the inventory that turns a Drive folder tree into a portable source listing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Google/GoogleAuth.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "System/Cancellation.hpp"
#include "System/JSONReader.hpp"

namespace dorovuzeze {

// A value built where it is needed: every call goes to the service, nothing is cached. Every
// request is an authorised GET through `auth`, so tokens, retries and status messages follow it.
struct DriveAPI {
    GoogleAuth auth;
    std::string accountID;

    inline static const std::string folderMimeType = "application/vnd.google-apps.folder";

    // One Drive file or folder as the service describes it.
    struct DriveFile {
        struct Capabilities {
            std::optional<bool> canDownload;
            bool operator==(const Capabilities&) const = default;
        };
        std::string id;
        std::string name;
        std::string mimeType;
        std::optional<std::string> version;
        std::optional<std::string> modifiedTime;
        std::optional<std::string> size;
        std::optional<std::string> md5Checksum;
        std::optional<bool> trashed;
        std::optional<std::string> driveId;
        std::optional<Capabilities> capabilities;

        bool isFolder() const { return mimeType == folderMimeType; }
        bool operator==(const DriveFile&) const = default;
    };

    // My Drive (id "root") first, then every shared drive of the account in the service's order.
    std::vector<DriveLocation> roots(const CancellationToken& cancel) const;
    // The subfolders not in the trash, in name order, carrying the location's shared-drive id.
    std::vector<DriveLocation> folders(const DriveLocation& location, const CancellationToken& cancel) const;
    // One item. An id outside [A-Za-z0-9_-]+ throws BackupError "Invalid Google Drive item ID."
    // before any request.
    DriveFile file(const std::string& id, const CancellationToken& cancel) const;
    // The items directly inside the location that are not in the trash, in the file manager's
    // name order (case-insensitive, digit runs by value, stable). An invalid id throws
    // "Invalid Google Drive folder ID."; a page marked incomplete fails the whole listing.
    std::vector<DriveFile> children(const DriveLocation& location, bool foldersOnly,
                                    const CancellationToken& cancel) const;

    // Every folder and file below the folder (not the folder itself), with portable paths,
    // sorted by path. The first problem found fails the whole listing.
    std::vector<SourceEntry> inventory(const DriveLocation& source, const CancellationToken& cancel) const;

    // The item's portable file name: Google documents get their export extension, unsafe
    // characters are escaped. Throws BackupError for a type that cannot be exported and for
    // names that are empty or of 240 bytes or more.
    static std::string exportedName(const DriveFile& item);

    // Whether an id may be placed into a query and a URL path unchanged.
    static bool isValidID(std::string_view id);
    // Sorts by the file manager's name order (current locale, numeric, stable).
    static void sortByName(std::vector<DriveFile>& items);
};

void fromJSON(const JSONValue& json, DriveAPI::DriveFile::Capabilities& v);
void fromJSON(const JSONValue& json, DriveAPI::DriveFile& v);

}  // namespace dorovuzeze
