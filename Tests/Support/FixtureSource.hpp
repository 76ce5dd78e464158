#pragma once
// A BackupSource that serves a folder of the test's own as if it were a Drive folder.
//
// Every item is listed with a stable id, a version that goes up on every change, the content's
// size and MD5 (Google documents: size -1 and no MD5, as Drive lists them), and downloads copy the
// files into the run's staging folder. Tests change the tree between runs with write/move/remove,
// and script what happens during a run through the hooks (changes between the two listings,
// failures, cancellation, delays).
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Model/BackupSource.hpp"
#include "Model/Snapshot.hpp"
#include "System/Cancellation.hpp"

namespace dorovuzeze::test {

class FixtureSource : public BackupSource {
public:
    // Serves `root`; anything already in it is listed (ids "id:" + path, version 1).
    explicit FixtureSource(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }

    // Changes to the served tree. Paths are relative, "/"-separated; missing parent folders are
    // made and listed too.
    void write(const std::string& path, const std::string& content);  // a new file or a new version
    // A Google document: listed with `mimeType`, size -1 and no MD5; downloads give `exported`.
    void writeDocument(const std::string& path, const std::string& exported,
                       const std::string& mimeType = "application/vnd.google-apps.document");
    void makeFolder(const std::string& path);
    // Moves or renames an item (and what is below it), keeping its id and version as Drive does.
    void move(const std::string& from, const std::string& to);
    void remove(const std::string& path);  // with everything below it

    // Hooks, run on the calling (engine) thread. `onInventory` gets the 1-based number of the
    // listing call before it is answered; `onDownload` gets the 1-based number of the download
    // call and its entries before anything is copied. Either may change the tree, throw or cancel.
    std::function<void(int call)> onInventory;
    // Runs on each listing just before it is returned (to reorder, drop or alter entries).
    std::function<void(int call, std::vector<SourceEntry>& listing)> editListing;
    std::function<void(int call, const std::vector<SourceEntry>& entries)> onDownload;
    // Each download call waits this long first (woken at once by cancellation).
    std::chrono::milliseconds downloadDelay{0};
    // How many download calls the engine may make at once.
    std::size_t concurrent = 1;

    // What the engine asked for.
    int inventoryCalls() const;
    // The paths of each download call, in order.
    std::vector<std::vector<std::string>> downloadCalls() const;
    std::int64_t copiedBytes() const;

    std::vector<SourceEntry> inventory(const CancellationToken& cancel) override;
    // Copies each entry to root / "<call>" / "<place in the call>", as a source that keeps users'
    // names away from the destination does.
    std::vector<std::filesystem::path> download(const std::vector<SourceEntry>& entries,
                                                const std::filesystem::path& root,
                                                const CancellationToken& cancel) override;
    std::size_t concurrentDownloads() const override { return concurrent; }

private:
    struct Item {
        std::string id;
        std::int64_t version = 1;
        bool isDirectory = false;
        std::string mimeType;  // empty: "text/plain"
        std::int64_t size = 0;
        std::string md5;  // empty for folders and documents
    };
    void addParents(const std::string& path);
    void describe(const std::string& path, Item& item);

    std::filesystem::path root_;
    mutable std::mutex mutex_;
    std::map<std::string, Item> items_;
    int nextID_ = 1;
    int inventoryCalls_ = 0;
    std::vector<std::vector<std::string>> downloadCalls_;
    std::int64_t copiedBytes_ = 0;
};

}  // namespace dorovuzeze::test
