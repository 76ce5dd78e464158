// Drive listings: shared drives, one item, folder contents in the file manager's name order.
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/sortkey.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <set>

#include "Google/DriveAPI.hpp"
#include "Google/WebEncoding.hpp"
#include "Model/SyncUnit.hpp"
#include "System/ASCII.hpp"
#include "System/Base64.hpp"
#include "System/Cancellation.hpp"
#include "System/Errors.hpp"
#include "System/JSONReader.hpp"

namespace dorovuzeze {
namespace {

const char* const itemFields =
    "id,name,mimeType,version,modifiedTime,size,md5Checksum,trashed,driveId,capabilities(canDownload)";
const char* const incompleteListingMessage = "Google returned an incomplete folder listing. Please try again.";

// The page tokens of one listing. Drive names each page's successor once; a token seen before in
// the listing, or an empty one, would have the client ask for ever, holding every page meanwhile.
class PageTokens {
public:
    // Puts the next page's token into the query; false when there is no next page.
    bool advance(std::map<std::string, std::string>& query, const std::optional<std::string>& next) {
        if (!next) return false;
        if (next->empty() || !seen_.insert(*next).second) throw BackupError(incompleteListingMessage);
        query["pageToken"] = *next;
        return true;
    }

private:
    std::set<std::string> seen_;
};

struct DrivePage {
    std::vector<DriveLocation> drives;
    std::optional<std::string> nextPageToken;
};

struct FilePage {
    std::vector<DriveAPI::DriveFile> files;
    std::optional<std::string> nextPageToken;
    std::optional<bool> incompleteSearch;
};

void fromJSON(const JSONValue& json, DrivePage& v) {
    const JSONObject o = json.object();
    readMember(o, "drives", v.drives);
    readMember(o, "nextPageToken", v.nextPageToken);
}

void fromJSON(const JSONValue& json, FilePage& v) {
    const JSONObject o = json.object();
    readMember(o, "files", v.files);
    readMember(o, "nextPageToken", v.nextPageToken);
    readMember(o, "incompleteSearch", v.incompleteSearch);
}

template <typename T>
T get(const DriveAPI& drive, const std::string& path, const std::map<std::string, std::string>& query,
      const CancellationToken& cancel) {
    std::string url = drive.auth.endpoints().drive + path;
    char separator = '?';
    for (const auto& [key, value] : query) {
        url += separator;
        url += WebEncoding::percentEncoded(key);
        url += '=';
        url += WebEncoding::percentEncoded(value);
        separator = '&';
    }
    const Bytes body = drive.auth.request(url, drive.accountID, cancel);
    return decodeJSON<T>(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

}  // namespace

void fromJSON(const JSONValue& json, DriveAPI::DriveFile::Capabilities& v) {
    readMember(json.object(), "canDownload", v.canDownload);
}

void fromJSON(const JSONValue& json, DriveAPI::DriveFile& v) {
    const JSONObject o = json.object();
    readMember(o, "id", v.id);
    readMember(o, "name", v.name);
    readMember(o, "mimeType", v.mimeType);
    readMember(o, "version", v.version);
    readMember(o, "modifiedTime", v.modifiedTime);
    readMember(o, "size", v.size);
    readMember(o, "md5Checksum", v.md5Checksum);
    readMember(o, "trashed", v.trashed);
    readMember(o, "driveId", v.driveId);
    readMember(o, "capabilities", v.capabilities);
}

bool DriveAPI::isValidID(std::string_view id) {
    if (id.empty()) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return ascii::isAlphanumeric(c) || c == '_' || c == '-'; });
}

namespace {

// The file manager's order: letters compared without regard to case first, digit runs by their
// value, in the user's locale; case only breaks ties between otherwise equal names. Building a
// collator costs more than sorting a small folder, so each thread keeps one per locale.
const icu::Collator* nameCollator() {
    thread_local std::unique_ptr<icu::Collator> collator;
    thread_local std::string builtFor;
    icu::Locale locale = icu::Locale::getDefault();
    if (collator && builtFor == locale.getName()) return collator.get();
    builtFor = locale.getName();
    // The C/POSIX locale collates in ASCII order (capitals first); no desktop user has it as a
    // language, so it gets the root order.
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (U_FAILURE(status) || !collator) {
        collator.reset();
        return nullptr;
    }
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    collator->setStrength(icu::Collator::TERTIARY);
    return collator.get();
}

}  // namespace

void DriveAPI::sortByName(std::vector<DriveFile>& items) {
    const icu::Collator* collator = nameCollator();
    if (!collator) {
        std::stable_sort(items.begin(), items.end(),
                         [](const DriveFile& a, const DriveFile& b) { return a.name < b.name; });
        return;
    }

    std::vector<std::string> keys(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const icu::UnicodeString name = icu::UnicodeString::fromUTF8(items[i].name);
        // One pass for the usual short key; a longer one is written again at its full length.
        std::string& key = keys[i];
        key.resize(64);
        int32_t length = collator->getSortKey(name, reinterpret_cast<uint8_t*>(key.data()), 64);
        if (length > 64) {
            key.resize(static_cast<std::size_t>(length));
            collator->getSortKey(name, reinterpret_cast<uint8_t*>(key.data()), length);
        }
        key.resize(static_cast<std::size_t>(length));
    }
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<DriveFile> sorted;
    sorted.reserve(items.size());
    for (std::size_t index : order) sorted.push_back(std::move(items[index]));
    items = std::move(sorted);
}

std::vector<DriveLocation> DriveAPI::roots(const CancellationToken& cancel) const {
    std::vector<DriveLocation> result{DriveLocation{"root", "My Drive", std::nullopt}};
    std::map<std::string, std::string> query{{"pageSize", "100"}, {"fields", "nextPageToken,drives(id,name)"}};
    PageTokens tokens;
    for (;;) {
        auto page = get<DrivePage>(*this, "drives", query, cancel);
        for (auto& drive : page.drives) result.push_back(DriveLocation{drive.id, drive.name, drive.id});
        if (!tokens.advance(query, page.nextPageToken)) return result;
    }
}

DriveAPI::DriveFile DriveAPI::file(const std::string& id, const CancellationToken& cancel) const {
    if (!isValidID(id)) throw BackupError("Invalid Google Drive item ID.");
    return get<DriveFile>(*this, "files/" + id, {{"fields", itemFields}, {"supportsAllDrives", "true"}}, cancel);
}

std::vector<DriveAPI::DriveFile> DriveAPI::children(const DriveLocation& location, bool foldersOnly,
                                                    const CancellationToken& cancel) const {
    if (!isValidID(location.id)) throw BackupError("Invalid Google Drive folder ID.");
    std::string expression = "'" + location.id + "' in parents and trashed = false";
    if (foldersOnly) expression += " and mimeType = '" + folderMimeType + "'";
    std::map<std::string, std::string> query{
        {"q", expression},
        {"pageSize", "1000"},
        {"supportsAllDrives", "true"},
        {"includeItemsFromAllDrives", "true"},
        {"fields", std::string("nextPageToken,incompleteSearch,files(") + itemFields + ")"},
    };
    if (location.sharedDriveID) {
        query["corpora"] = "drive";
        query["driveId"] = *location.sharedDriveID;
    } else {
        query["corpora"] = "user";
    }
    std::vector<DriveFile> items;
    PageTokens tokens;
    for (;;) {
        auto page = get<FilePage>(*this, "files", query, cancel);
        if (page.incompleteSearch.value_or(false)) throw BackupError(incompleteListingMessage);
        if (items.empty())
            items = std::move(page.files);
        else
            std::move(page.files.begin(), page.files.end(), std::back_inserter(items));
        if (!tokens.advance(query, page.nextPageToken)) break;
    }
    sortByName(items);
    return items;
}

std::vector<DriveLocation> DriveAPI::folders(const DriveLocation& location, const CancellationToken& cancel) const {
    std::vector<DriveLocation> result;
    for (auto& item : children(location, true, cancel))
        result.push_back(DriveLocation{std::move(item.id), std::move(item.name), location.sharedDriveID});
    return result;
}

}  // namespace dorovuzeze
