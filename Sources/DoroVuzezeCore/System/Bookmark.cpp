/*
 * Stores a folder as JSON holding its file URL and the device and inode found by stat. Resolving
 * parses that text, takes the path from the URL and examines the path again to compare identities.
 * The keys written by toJSON must stay those fromJSON reads, or references already stored no
 * longer resolve.
 */
#include "System/Bookmark.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "System/Base64.hpp"
#include "System/Errors.hpp"
#include "System/FileURL.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

constexpr const char* damagedMessage = "The saved destination is damaged. Remove this backup and add it again.";

// An inode number is unique only within its device, so both are needed to identify a folder.
struct Reference {
    std::int64_t device = 0;
    std::int64_t inode = 0;
    std::string url;
};

void toJSON(JSONWriter& w, const Reference& v) {
    w.beginObject();
    w.key("device");
    w.integer(v.device);
    w.key("inode");
    w.integer(v.inode);
    w.key("url");
    w.string(v.url);
    w.endObject();
}

void fromJSON(const JSONValue& json, Reference& v) {
    const JSONObject object = json.object();
    readMember(object, "device", v.device);
    readMember(object, "inode", v.inode);
    readMember(object, "url", v.url);
}

}  // namespace

Bytes Bookmark::create(const fs::path& folder) {
    // An absolute path keeps the reference independent of the working directory. Normalising is
    // textual: "/a/b/../c" becomes "/a/c" without looking at links.
    const fs::path absolute = fs::absolute(folder).lexically_normal();
    struct stat info {};
    if (::stat(absolute.c_str(), &info) != 0) {
        throwFileError(errno, "The folder " + quoted(absolute.string()) + " could not be examined");
    }
    const Reference reference{static_cast<std::int64_t>(info.st_dev), static_cast<std::int64_t>(info.st_ino),
                              fileURLString(absolute, true)};
    const std::string text = encodeJSON(reference, false);
    return Bytes(text.begin(), text.end());
}

Bookmark::Resolution Bookmark::resolve(const Bytes& data) {
    Reference reference;
    try {
        const std::string text(data.begin(), data.end());
        parseJSON(text, [&](const JSONValue& root) { fromJSON(root, reference); });
    } catch (const std::exception&) {
        // Any parsing failure ends as this one error, so callers need not know the stored format.
        throw BackupError(damagedMessage);
    }
    const auto path = pathFromFileURL(reference.url);
    if (!path || !path->is_absolute()) throw BackupError(damagedMessage);
    Resolution resolution{*path, false};
    struct stat info {};
    // When stat fails, for whatever reason, isStale stays false; only an identity actually read
    // can differ.
    if (::stat(path->c_str(), &info) == 0) {
        resolution.isStale = static_cast<std::int64_t>(info.st_dev) != reference.device ||
                             static_cast<std::int64_t>(info.st_ino) != reference.inode;
    }
    return resolution;
}

}  // namespace dorovuzeze
