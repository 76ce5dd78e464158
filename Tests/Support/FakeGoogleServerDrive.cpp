/*
 * Serves a file tree held in one vector in insertion order; byID_ and childrenOf_ store indices
 * into it. Items are appended or overwritten in place but never removed, which keeps those indices
 * valid. handle() picks the answer by path, and each answer takes the mutex itself, so the helpers
 * they call must not lock. Page tokens are "p" and a 0-based page number, written by the listings
 * and read back by pageNumber, unless a test overrides them.
 */
#include "FakeGoogleServerDrive.hpp"

#include <regex>

#include "System/JSON.hpp"

namespace dorovuzeze::test {
namespace {

const FakeGoogleServer::Registration registration("drive", [](FakeGoogleServer& server) {
    server.route("GET", "/drive/v3/drives",
                 [&server](const FakeRequest& request) { return FakeDrive::of(server).handle(request); });
    // One route takes both the folder listing and single items; handle() tells them apart by the
    // path.
    server.route("GET", "/drive/v3/files(/.*)?",
                 [&server](const FakeRequest& request) { return FakeDrive::of(server).handle(request); });
});

FakeReply badRequest(const std::string& why) {
    JSONWriter w(false);
    w.beginObject();
    w.key("error");
    w.beginObject();
    w.key("code");
    w.integer(400);
    w.key("message");
    w.string(why);
    w.endObject();
    w.endObject();
    return FakeReply::json(w.take(), 400);
}

// "p2" gives 2, and no token means page 0.
std::size_t pageNumber(const std::optional<std::string>& token) {
    if (!token) return 0;
    return static_cast<std::size_t>(std::stoul(token->substr(1)));
}

}  // namespace

FakeDrive::FakeDrive(FakeGoogleServer&) {
    FakeDriveItem root = folder("root", "My Drive", "");
    // folder() always sets one parent, here an empty id. Clearing it keeps the root out of every
    // child list.
    root.parents.clear();
    add(std::move(root));
}

FakeDriveItem FakeDrive::folder(std::string id, std::string name, std::string parent) {
    FakeDriveItem item;
    item.id = std::move(id);
    item.name = std::move(name);
    item.mimeType = "application/vnd.google-apps.folder";
    item.parents = {std::move(parent)};
    item.version = "1";
    // Items start with size "0"; resetting it leaves "size" out of a folder's JSON.
    item.size.reset();
    return item;
}

FakeDriveItem FakeDrive::file(std::string id, std::string name, std::string parent, std::string size) {
    FakeDriveItem item;
    item.id = std::move(id);
    item.name = std::move(name);
    item.parents = {std::move(parent)};
    item.size = std::move(size);
    return item;
}

// Add a parent before its children: the drive id is copied from the parent at this moment and not
// updated later. With a parent that is not there yet, the item is still listed under it but gets
// no drive id. A driveId set by the caller is kept.
void FakeDrive::add(FakeDriveItem item) {
    std::lock_guard lock(mutex_);
    if (!item.driveId && !item.parents.empty()) {
        auto parent = byID_.find(item.parents.front());
        if (parent != byID_.end()) item.driveId = items_[parent->second].driveId;
    }
    // The index the item will have after the push_back below. If an id is added twice, byID_
    // points to the newer item while the child lists keep both.
    const std::size_t index = items_.size();
    for (const auto& parent : item.parents) childrenOf_[parent].push_back(index);
    byID_[item.id] = index;
    items_.push_back(std::move(item));
}

void FakeDrive::replace(FakeDriveItem item) {
    std::lock_guard lock(mutex_);
    // at() throws std::out_of_range if no item has this id.
    FakeDriveItem& stored = items_.at(byID_.at(item.id));
    // childrenOf_ is not rebuilt here, so parents taken from the new item would no longer agree
    // with the child lists.
    item.parents = stored.parents;
    item.driveId = stored.driveId;
    stored = std::move(item);
}

void FakeDrive::addSharedDrive(const std::string& id, const std::string& name) {
    FakeDriveItem root = folder(id, name, "");
    root.parents.clear();
    // Set explicitly because the root has no parent to take it from; items added below it then
    // inherit this id.
    root.driveId = id;
    add(std::move(root));
    // Locked only now because add() takes the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    sharedDrives_.emplace_back(id, name);
}

void FakeDrive::setPageSize(std::size_t size) {
    std::lock_guard lock(mutex_);
    pageSize_ = size;
}

void FakeDrive::markIncomplete(const std::string& folderID, std::size_t page) {
    std::lock_guard lock(mutex_);
    // Stored as folder and page pairs, so several pages of one folder can be marked.
    incomplete_.emplace(folderID, page);
}

void FakeDrive::overridePageTokens(std::map<std::string, std::string> next) {
    std::lock_guard lock(mutex_);
    nextTokens_ = std::move(next);
}

// The caller holds mutex_. An override wins even where the real listing has ended: with {"": "p1",
// "p1": "p1"} the first page leads to p1, and p1 leads to itself without end.
std::optional<std::string> FakeDrive::nextToken(const std::optional<std::string>& requested,
                                                std::optional<std::string> real) const {
    const auto found = nextTokens_.find(requested.value_or(""));
    return found == nextTokens_.end() ? std::move(real) : std::optional(found->second);
}

// Reads only its argument, so it can run with or without the mutex held. Members are written in
// alphabetical order, and unset optional ones are left out.
std::string FakeDrive::itemJSON(const FakeDriveItem& item) const {
    JSONWriter w(false);
    w.beginObject();
    if (item.canDownload) {
        w.key("capabilities");
        w.beginObject();
        w.key("canDownload");
        w.boolean(*item.canDownload);
        w.endObject();
    }
    optionalMember(w, "driveId", item.driveId);
    member(w, "id", item.id);
    optionalMember(w, "md5Checksum", item.md5Checksum);
    member(w, "mimeType", item.mimeType);
    optionalMember(w, "modifiedTime", item.modifiedTime);
    member(w, "name", item.name);
    optionalMember(w, "size", item.size);
    member(w, "trashed", item.trashed);
    optionalMember(w, "version", item.version);
    w.endObject();
    return w.take();
}

FakeReply FakeDrive::handle(const FakeRequest& request) {
    if (request.path == "/drive/v3/drives") return drives(request);
    if (request.path == "/drive/v3/files") return listing(request);
    // What follows the prefix is the id: "/drive/v3/files/f1" asks for "f1".
    return item(request, request.path.substr(std::string("/drive/v3/files/").size()));
}

FakeReply FakeDrive::drives(const FakeRequest& request) {
    std::lock_guard lock(mutex_);
    std::size_t size = std::min<std::size_t>(std::stoul(request.parameter("pageSize").value_or("10")), pageSize_);
    // The token holds a page number, not an offset, so a client has to keep its pageSize while
    // paging. With 5 drives and a size of 2, "p2" starts at index 4, and as 4 + 2 is not below 5
    // no further token is due.
    std::size_t first = pageNumber(request.parameter("pageToken")) * size;
    JSONWriter w(false);
    w.beginObject();
    w.key("drives");
    w.beginArray();
    for (std::size_t i = first; i < std::min(first + size, sharedDrives_.size()); ++i) {
        w.beginObject();
        member(w, "id", sharedDrives_[i].first);
        member(w, "name", sharedDrives_[i].second);
        w.endObject();
    }
    w.endArray();
    const auto next = nextToken(
        request.parameter("pageToken"),
        first + size < sharedDrives_.size() ? std::optional("p" + std::to_string(first / size + 1)) : std::nullopt);
    if (next) member(w, "nextPageToken", *next);
    w.endObject();
    return FakeReply::json(w.take());
}

FakeReply FakeDrive::item(const FakeRequest& request, const std::string& id) {
    // Tested before the lookup, so even an unknown id gets 400 without this parameter.
    if (request.parameter("supportsAllDrives") != "true") return badRequest("supportsAllDrives is required");
    std::lock_guard lock(mutex_);
    auto found = byID_.find(id);
    if (found == byID_.end()) return FakeReply::json("{\"error\":{\"code\":404,\"message\":\"File not found\"}}", 404);
    // Trashed items are returned here, although listings leave them out.
    return FakeReply::json(itemJSON(items_[found->second]));
}

FakeReply FakeDrive::listing(const FakeRequest& request) {
    // Compiled once and matched against the whole of q, so any other wording, spacing or order
    // gets 400. Group 1 is the folder id; group 2 is present only when folders alone are wanted.
    static const std::regex expression(
        "'([A-Za-z0-9_-]+)' in parents and trashed = false( and mimeType = 'application/vnd.google-apps.folder')?");
    const std::string q = request.parameter("q").value_or("");
    std::smatch match;
    if (!std::regex_match(q, match, expression)) return badRequest("unsupported q: " + q);
    const std::string parent = match[1];
    const bool foldersOnly = match[2].matched;

    std::lock_guard lock(mutex_);
    auto folder = byID_.find(parent);
    // An unknown folder counts as part of My Drive, so its listing is usually empty rather than a
    // 404.
    std::optional<std::string> driveId = folder == byID_.end() ? std::nullopt : items_[folder->second].driveId;
    const auto corpora = request.parameter("corpora");
    if (driveId) {
        // A missing parameter is nullopt, which differs from any value, so leaving one out is
        // refused like a wrong one.
        if (corpora != "drive" || request.parameter("driveId") != *driveId)
            return badRequest("a shared drive is listed with corpora=drive and its driveId");
        if (request.parameter("supportsAllDrives") != "true" ||
            request.parameter("includeItemsFromAllDrives") != "true")
            return badRequest("shared drive items need supportsAllDrives and includeItemsFromAllDrives");
    } else if (corpora != "user" || request.parameter("driveId")) {
        return badRequest("My Drive is listed with corpora=user and no driveId");
    }

    // Filtering comes before paging, so trashed or skipped items leave no short pages in the
    // middle of a listing.
    std::vector<std::size_t> matching;
    if (auto children = childrenOf_.find(parent); children != childrenOf_.end()) {
        for (std::size_t index : children->second) {
            const auto& child = items_[index];
            if (child.trashed) continue;
            if (foldersOnly && child.mimeType != "application/vnd.google-apps.folder") continue;
            matching.push_back(index);
        }
    }
    // The client's wish is capped by setPageSize and then raised to at least 1, so each page moves
    // forward even if 0 was asked for.
    const std::size_t size = std::max<std::size_t>(
        1, std::min<std::size_t>(std::stoul(request.parameter("pageSize").value_or("100")), pageSize_));
    const std::size_t page = pageNumber(request.parameter("pageToken"));
    const std::size_t first = page * size;

    std::string body = "{\"files\":[";
    // A page beyond the end makes the loop run zero times and answers an empty list, not an error.
    for (std::size_t i = first; i < std::min(first + size, matching.size()); ++i) {
        if (i != first) body += ',';
        body += itemJSON(items_[matching[i]]);
    }
    body += ']';
    // Looked up with the page number from the request, so the mark applies to that page alone and
    // other pages report false.
    if (incomplete_.count({parent, page}))
        body += ",\"incompleteSearch\":true";
    else
        body += ",\"incompleteSearch\":false";
    const auto next =
        nextToken(request.parameter("pageToken"),
                  first + size < matching.size() ? std::optional("p" + std::to_string(page + 1)) : std::nullopt);
    if (next) body += ",\"nextPageToken\":\"" + *next + "\"";
    body += '}';
    return FakeReply::json(std::move(body));
}

}  // namespace dorovuzeze::test
