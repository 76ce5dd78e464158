/*
 * Keeps a map of items, keyed by path relative to root_, in step with a real folder, and answers
 * listings from the map and downloads from the files on disk. The tree changes and the two source
 * calls share that map and the counters under one mutex, which is not recursive. The hooks
 * therefore run with it released, so that a hook can call write(), move() or remove() on the same
 * object without a deadlock.
 */
#include "FixtureSource.hpp"

#include "Model/Snapshot.hpp"
#include "Repository/BackupRepository.hpp"
#include "Repository/FileDigest.hpp"
#include "System/Cancellation.hpp"
#include "System/Errors.hpp"
#include "TestSupport.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze::test {

// Files and folders found here start at version 1 with ids numbered from "fixture-1" in iteration
// order, which the file system decides, so no test can count on which item gets which id.
FixtureSource::FixtureSource(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_);
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = fs::relative(it->path(), root_).generic_string();
        Item item;
        item.id = "fixture-" + std::to_string(nextID_++);
        item.isDirectory = it->is_directory();
        describe(path, item);
        items_.emplace(path, item);
    }
}

// Reads the content back from disk, so the file must be written before this is called. Folders
// return early and keep size 0 and an empty MD5.
void FixtureSource::describe(const std::string& path, Item& item) {
    if (item.isDirectory) return;
    const FileDigest digest = BackupRepository::digest(root_ / path);
    item.size = digest.size;
    item.md5 = digest.md5;
}

// Lists the folders above `path` but not `path` itself: "a/b/c.txt" adds "a" and then "a/b".
// Folders already listed keep their ids. Callers hold mutex_.
void FixtureSource::addParents(const std::string& path) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (!items_.count(parent)) {
            Item folder;
            folder.id = "fixture-" + std::to_string(nextID_++);
            folder.isDirectory = true;
            items_.emplace(parent, folder);
        }
    }
}

void FixtureSource::write(const std::string& path, const std::string& content) {
    std::lock_guard guard(mutex_);
    writeTextFile(root_ / path, content);
    addParents(path);
    auto [at, isNew] = items_.try_emplace(path);
    // A path that is new, or that was a folder until now, becomes a fresh item with its own id and
    // version 1; an existing file keeps its id and goes up one version.
    if (isNew || at->second.isDirectory) {
        at->second = Item();
        at->second.id = "fixture-" + std::to_string(nextID_++);
    } else {
        ++at->second.version;
    }
    // Writing plain content over a document turns it back into an ordinary file, which inventory()
    // lists as "text/plain".
    at->second.mimeType.clear();
    describe(path, at->second);
}

void FixtureSource::writeDocument(const std::string& path, const std::string& exported, const std::string& mimeType) {
    write(path, exported);
    // Locked only after write() has returned, because write() takes the same mutex itself.
    std::lock_guard guard(mutex_);
    Item& item = items_.at(path);
    item.mimeType = mimeType;
    item.size = -1;
    item.md5.clear();
}

void FixtureSource::makeFolder(const std::string& path) {
    std::lock_guard guard(mutex_);
    fs::create_directories(root_ / path);
    // addParents() stops before the last component, so the made-up child "x" gets the folder
    // itself listed: "a/b/x" adds "a" and "a/b".
    addParents(path + "/x");
}

void FixtureSource::move(const std::string& from, const std::string& to) {
    std::lock_guard guard(mutex_);
    fs::create_directories((root_ / to).parent_path());
    fs::rename(root_ / from, root_ / to);
    addParents(to);
    std::map<std::string, Item> moved;
    for (auto it = items_.begin(); it != items_.end();) {
        // The added slash keeps siblings out: moving "a" takes "a/b" along but leaves "ab" alone.
        if (it->first == from || it->first.starts_with(from + "/")) {
            moved.emplace(to + it->first.substr(from.size()), it->second);
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    // Put back only after the scan, so the loop cannot meet entries it has just renamed. An item
    // already listed at the new path is replaced.
    for (auto& [path, item] : moved) items_[path] = item;
}

void FixtureSource::remove(const std::string& path) {
    std::lock_guard guard(mutex_);
    fs::remove_all(root_ / path);
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->first == path || it->first.starts_with(path + "/"))
            it = items_.erase(it);
        else
            ++it;
    }
}

int FixtureSource::inventoryCalls() const {
    std::lock_guard guard(mutex_);
    return inventoryCalls_;
}

std::vector<std::vector<std::string>> FixtureSource::downloadCalls() const {
    std::lock_guard guard(mutex_);
    return downloadCalls_;
}

std::int64_t FixtureSource::copiedBytes() const {
    std::lock_guard guard(mutex_);
    return copiedBytes_;
}

std::vector<SourceEntry> FixtureSource::inventory(const CancellationToken& cancel) {
    cancel.check();
    int call;
    {
        std::lock_guard guard(mutex_);
        call = ++inventoryCalls_;
    }
    // Called with the mutex free and before the items are read, so what the hook changes shows up
    // in this very listing.
    if (onInventory) onInventory(call);
    std::vector<SourceEntry> entries;
    std::unique_lock guard(mutex_);
    entries.reserve(items_.size());
    for (const auto& [path, item] : items_) {
        if (item.isDirectory) {
            entries.push_back(
                SourceEntry{item.id, path, "directory", "application/vnd.google-apps.folder", 0, std::nullopt, true});
        } else {
            entries.push_back(SourceEntry{
                item.id, path, std::to_string(item.version), item.mimeType.empty() ? "text/plain" : item.mimeType,
                item.size, item.md5.empty() ? std::nullopt : std::optional<std::string>(item.md5), false});
        }
    }
    // Released before the hook, which works on the finished local list and may call methods that
    // lock.
    guard.unlock();
    if (editListing) editListing(call, entries);
    return entries;
}

std::vector<fs::path> FixtureSource::download(const std::vector<SourceEntry>& entries, const fs::path& root,
                                              const CancellationToken& cancel) {
    int call;
    {
        std::lock_guard guard(mutex_);
        std::vector<std::string> paths;
        for (const SourceEntry& entry : entries) paths.push_back(entry.path);
        downloadCalls_.push_back(std::move(paths));
        // The number is taken from the list just extended, so the first call is 1 and it matches
        // both the hook's argument and the batch folder's name.
        call = static_cast<int>(downloadCalls_.size());
    }
    if (onDownload) onDownload(call, entries);
    if (downloadDelay.count() > 0) cancel.sleepFor(downloadDelay);
    const fs::path batch = root / std::to_string(call);
    fs::create_directories(batch);
    std::vector<fs::path> files;
    for (const SourceEntry& entry : entries) {
        // The name is made before the element is added, so the places count from 0: the first file
        // of call 2 is root/2/0.
        const fs::path target = files.emplace_back(batch / std::to_string(files.size()));
        fs::copy_file(root_ / entry.path, target, fs::copy_options::overwrite_existing);
        std::lock_guard guard(mutex_);
        copiedBytes_ += static_cast<std::int64_t>(fs::file_size(target));
    }
    return files;
}

}  // namespace dorovuzeze::test
