// The Drive inventory: a breadth-first walk of a folder tree into portable, validated paths.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Google/DriveAPI.hpp"
#include "Model/BackupPaths.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "System/Base64.hpp"
#include "System/Cancellation.hpp"
#include "System/Digest.hpp"
#include "System/Errors.hpp"
#include "System/Unicode.hpp"

namespace dorovuzeze {
namespace {

constexpr std::string_view googlePrefix = "application/vnd.google-apps.";
constexpr std::size_t nameByteLimit = 240;

std::optional<std::string_view> exportExtension(std::string_view mimeType) {
    if (mimeType == "application/vnd.google-apps.document") return "docx";
    if (mimeType == "application/vnd.google-apps.spreadsheet") return "xlsx";
    if (mimeType == "application/vnd.google-apps.presentation") return "pptx";
    if (mimeType == "application/vnd.google-apps.drawing") return "svg";
    return std::nullopt;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(from, start)) != std::string::npos; start = found + from.size()) {
        result.append(text, start, found - start);
        result += to;
    }
    result.append(text, start, std::string::npos);
    text = std::move(result);
}

// Control and format characters (Cc, Cf) as %XX with at least two upper-case hex digits.
std::string escapeControlCharacters(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        const int8_t type = c < 0 ? 0 : u_charType(c);
        if (c >= 0 && (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR)) {
            char digits[16];
            auto [end, error] = std::to_chars(digits, digits + sizeof digits, static_cast<uint32_t>(c), 16);
            std::string hex(digits, end);
            std::transform(hex.begin(), hex.end(), hex.begin(),
                           [](char d) { return static_cast<char>(std::toupper(d)); });
            if (hex.size() < 2) hex.insert(hex.begin(), '0');
            result += '%';
            result += hex;
        } else {
            result.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        }
    }
    return result;
}

// The first 5 bytes of SHA-256 of the id, as 10 lower-case hex digits.
std::string idTag(const std::string& id) {
    const Bytes digest = sha256(id);
    return hexLower(std::span(digest).first(5));
}

// The name with a tag before its extension (the text after the last dot; a name whose only dot
// is its first character has none).
std::string tagged(const std::string& name, const std::string& id) {
    const std::string tag = " [" + idTag(id) + "]";
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name + tag;
    return name.substr(0, dot) + tag + name.substr(dot);
}

// A decimal signed 64-bit integer, or -1.
std::int64_t sizeValue(const std::optional<std::string>& text) {
    if (!text || text->empty()) return -1;
    std::string_view digits = *text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '-') return -1;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return -1;
    return value;
}

// Folder listings in flight at once: a listing a round trip away is the whole cost of a walk,
// while Google's quota (12,000 queries a minute for a user) stays far off.
constexpr std::size_t concurrentListings = 4;
// How many folders past the one being walked may be listed already.
constexpr std::size_t listingsAhead = 64;

// Lists the folders of a walk a few at a time, ahead of it, each listing as one request after
// another of its own pages, and hands them over in walk order. Listings stop as soon as the walk
// is cancelled or ends, also in the middle of a request.
class FolderListings {
public:
    FolderListings(const DriveAPI& drive, const CancellationToken& cancel)
        : drive_(drive), cancelled_(cancel, [this] { stop(); }) {
        for (std::size_t k = 0; k < concurrentListings; ++k) workers_.emplace_back([this] { work(); });
    }
    ~FolderListings() {
        stop();
        workers_.clear();  // joins
    }
    FolderListings(const FolderListings&) = delete;
    FolderListings& operator=(const FolderListings&) = delete;

    // The next folder of the walk; one the walk refuses before listing it is not listed.
    void add(const DriveLocation& folder, bool list) {
        std::lock_guard lock(mutex_);
        Folder& added = folders_.emplace_back();
        added.location = folder;
        added.list = list;
        changed_.notify_all();
    }

    // The listing of the folder added `index`-th, or the error its listing ended with.
    std::vector<DriveAPI::DriveFile> take(std::size_t index, const CancellationToken& cancel) {
        std::unique_lock lock(mutex_);
        taken_ = index;
        changed_.notify_all();
        changed_.wait(lock, [&] { return folders_[index].done || stopping_; });
        cancel.check();
        Folder& folder = folders_[index];
        if (!folder.done) throw CancellationError();
        if (folder.error) std::rethrow_exception(folder.error);
        return std::move(folder.items);
    }

private:
    struct Folder {
        DriveLocation location;
        bool list = true;
        bool done = false;
        std::vector<DriveAPI::DriveFile> items;
        std::exception_ptr error;
    };

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopSource_.cancel();
        changed_.notify_all();
    }

    void work() {
        const CancellationToken token = stopSource_.token();
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock,
                          [&] { return stopping_ || (next_ < folders_.size() && next_ < taken_ + listingsAhead); });
            if (stopping_) return;
            const std::size_t index = next_++;
            // Past a failed listing the walk cannot get: nothing there is listed.
            if (!folders_[index].list || index > failed_) continue;
            const DriveLocation location = folders_[index].location;
            lock.unlock();
            std::vector<DriveAPI::DriveFile> items;
            std::exception_ptr error;
            try {
                items = drive_.children(location, false, token);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            folders_[index].items = std::move(items);
            folders_[index].error = error;
            folders_[index].done = true;
            if (error) failed_ = std::min(failed_, index);
            changed_.notify_all();
        }
    }

    const DriveAPI& drive_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Folder> folders_;     // keeps its elements in place as folders are added
    std::size_t next_ = 0;           // the next folder to list
    std::size_t taken_ = 0;          // the folder the walk waits for
    std::size_t failed_ = SIZE_MAX;  // the first folder whose listing failed
    bool stopping_ = false;
    CancellationSource stopSource_;
    CancellationCallback cancelled_;
    std::vector<std::jthread> workers_;  // last: they go first
};

}  // namespace

std::string DriveAPI::exportedName(const DriveFile& item) {
    const std::string& name = item.name;
    const auto extension = exportExtension(item.mimeType);
    if (item.mimeType.starts_with(googlePrefix) && !item.isFolder() && !extension) {
        throw BackupError("\u201c" + name +
                          "\u201d is a Google type that cannot be exported by this version (for example a Form or "
                          "shortcut). Choose a source folder without that item. Nothing will be marked as fully "
                          "backed up.");
    }
    std::string portable = name;
    replaceAll(portable, "%", "%25");
    replaceAll(portable, "/", "%2F");
    replaceAll(portable, ":", "%3A");
    replaceAll(portable, "\\", "%5C");
    portable = escapeControlCharacters(portable);
    if (portable == ".")
        portable = "%2E";
    else if (portable == "..")
        portable = "%2E%2E";
    if (portable.ends_with(' ')) portable.replace(portable.size() - 1, 1, "%20");
    if (portable.ends_with('.')) portable.replace(portable.size() - 1, 1, "%2E");
    if (extension) {
        portable += '.';
        portable += *extension;
    }
    if (portable.empty())
        throw BackupError("A Google Drive item has an empty name. Rename it in Drive before backing up.");
    if (portable.size() >= nameByteLimit)
        throw BackupError("The name \u201c" + name + "\u201d is too long for a portable backup.");
    return portable;
}

std::vector<SourceEntry> DriveAPI::inventory(const DriveLocation& source, const CancellationToken& cancel) const {
    const DriveFile root = file(source.id, cancel);
    if (root.trashed.value_or(false) || !root.isFolder())
        throw BackupError("The source folder is unavailable or in the Google Drive trash.");

    std::vector<std::pair<DriveLocation, std::string>> queue{{source, std::string()}};
    std::unordered_set<std::string> visited;
    std::vector<SourceEntry> entries;
    // Folders are listed ahead of the walk, which takes their listings in its own order, so the
    // result and the first problem met are those of listing one folder after the other. A folder
    // met a second time ends the walk when it is reached, unlisted.
    FolderListings listings(*this, cancel);
    std::unordered_set<std::string> queued{source.id};
    listings.add(source, true);

    for (std::size_t index = 0; index < queue.size(); ++index) {
        cancel.check();
        // Copies: appending to the queue below may move its elements.
        const DriveLocation folder = queue[index].first;
        const std::string folderPath = queue[index].second;
        if (!visited.insert(folder.id).second) throw BackupError("A folder cycle was found in Google Drive.");

        std::vector<DriveFile> items = listings.take(index, cancel);
        std::vector<std::string> names;
        names.reserve(items.size());
        for (const auto& item : items) names.push_back(exportedName(item));

        std::vector<std::string> keys;
        keys.reserve(names.size());
        std::unordered_map<std::string, int> counts;
        for (const auto& name : names) {
            keys.push_back(BackupPaths::collisionKey(name));
            ++counts[keys.back()];
        }

        for (std::size_t i = 0; i < items.size(); ++i) {
            DriveFile& item = items[i];
            std::string name = counts[keys[i]] > 1 ? tagged(names[i], item.id) : std::move(names[i]);
            std::string path = folderPath.empty() ? std::move(name) : folderPath + "/" + name;

            SourceEntry entry;
            entry.id = item.id;
            entry.mimeType = item.mimeType;
            entry.md5 = item.md5Checksum;
            if (item.isFolder()) {
                entry.version = "directory";
                entry.size = 0;
                entry.isDirectory = true;
                queue.emplace_back(DriveLocation{item.id, item.name, source.sharedDriveID}, path);
                listings.add(queue.back().first, queued.insert(item.id).second);
            } else {
                if (item.capabilities && item.capabilities->canDownload == false)
                    throw BackupError("Google does not permit downloading \u201c" + path +
                                      "\u201d. Ask its owner to allow downloads.");
                if (item.version)
                    entry.version = *item.version;
                else if (item.modifiedTime)
                    entry.version = *item.modifiedTime;
                else
                    throw BackupError("Google did not provide a version for \u201c" + path + "\u201d.");
                entry.size = sizeValue(item.size);
                entry.isDirectory = false;
            }
            entry.path = std::move(path);
            entries.push_back(std::move(entry));
        }
    }

    BackupPaths::validateEntries(entries);

    // Sort keys are views of the path itself where NFC leaves it unchanged (always for ASCII), else
    // of its normalised copy; the entries are then permuted in place, so no second listing is built.
    std::vector<std::string_view> sortKeys;
    sortKeys.reserve(entries.size());
    std::vector<std::string> normalised;
    std::vector<std::size_t> normalisedAt;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string key = nfc(entries[i].path);
        if (key != entries[i].path) {
            normalised.push_back(std::move(key));
            normalisedAt.push_back(i);
        }
        sortKeys.emplace_back(entries[i].path);
    }
    for (std::size_t k = 0; k < normalised.size(); ++k) sortKeys[normalisedAt[k]] = normalised[k];

    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sortKeys[a] < sortKeys[b]; });
    // order[i] is the entry that belongs at i; follow each cycle of the permutation once.
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == i) continue;
        SourceEntry held = std::move(entries[i]);
        std::size_t at = i;
        while (order[at] != i) {
            const std::size_t from = order[at];
            entries[at] = std::move(entries[from]);
            order[at] = at;
            at = from;
        }
        entries[at] = std::move(held);
        order[at] = at;
    }
    return entries;
}

}  // namespace dorovuzeze
