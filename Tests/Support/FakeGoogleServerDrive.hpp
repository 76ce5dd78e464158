#pragma once
// The Drive v3 listings of the fake Google server over a fixture tree:
// GET /drive/v3/drives, /drive/v3/files/<id> and /drive/v3/files?q='<id>' in parents ...
//
//     FakeGoogleServer server;
//     FakeDrive& drive = FakeDrive::of(server);
//     drive.add(FakeDrive::folder("f1", "Photos", "root"));
//
// Listings answer in insertion order (not sorted), leave out trashed items, and insist on the
// corpora and driveId parameters that Drive needs for the folder's drive. The tree starts with
// My Drive's root, id "root".
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FakeGoogleServer.hpp"

namespace dorovuzeze::test {

struct FakeDriveItem {
    std::string id;
    std::string name;
    std::string mimeType = "text/plain";
    std::vector<std::string> parents;
    std::optional<std::string> version = "1";
    std::optional<std::string> modifiedTime;
    std::optional<std::string> size = "0";
    std::optional<std::string> md5Checksum;
    bool trashed = false;
    std::optional<std::string> driveId;
    std::optional<bool> canDownload;  // "capabilities" is sent only when this is set
};

class FakeDrive {
public:
    explicit FakeDrive(FakeGoogleServer& server);
    static FakeDrive& of(FakeGoogleServer& server) { return server.extension<FakeDrive>(); }

    static FakeDriveItem folder(std::string id, std::string name, std::string parent);
    static FakeDriveItem file(std::string id, std::string name, std::string parent, std::string size = "0");

    // Adds an item; an item of a shared drive takes the drive id of its first parent.
    void add(FakeDriveItem item);
    // Replaces the item with the same id in place (its parents stay): an edit made in Drive.
    void replace(FakeDriveItem item);
    // Adds a shared drive and its root folder (whose id is the drive's id).
    void addSharedDrive(const std::string& id, const std::string& name);
    // The largest page served, whatever the client asks for (Drive's own limit is 1000).
    void setPageSize(std::size_t size);
    // The page (0-based) of the folder's listing that reports incompleteSearch.
    void markIncomplete(const std::string& folderID, std::size_t page);
    // The nextPageToken of every answer (shared drives and folder listings) to a request that
    // carries the token of the key ("" for a first page), in place of the real one: a server that
    // repeats tokens, sends empty ones or goes round in a circle. Other answers keep theirs.
    void overridePageTokens(std::map<std::string, std::string> next);

    std::string itemJSON(const FakeDriveItem& item) const;
    FakeReply handle(const FakeRequest& request);

private:
    FakeReply drives(const FakeRequest& request);
    FakeReply item(const FakeRequest& request, const std::string& id);
    FakeReply listing(const FakeRequest& request);

    mutable std::mutex mutex_;
    std::vector<FakeDriveItem> items_;
    std::map<std::string, std::size_t> byID_;
    std::map<std::string, std::vector<std::size_t>> childrenOf_;
    std::vector<std::pair<std::string, std::string>> sharedDrives_;
    std::size_t pageSize_ = 1000;
    std::set<std::pair<std::string, std::size_t>> incomplete_;
    std::map<std::string, std::string> nextTokens_;
    // The token to send after the page requested with `requested`, given the real one.
    std::optional<std::string> nextToken(const std::optional<std::string>& requested,
                                         std::optional<std::string> real) const;
};

}  // namespace dorovuzeze::test
