#pragma once
// A snapshot's entries held compactly.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Model/Snapshot.hpp"
#include "Repository/ObjectKey.hpp"

namespace dorovuzeze {

// The entries of one snapshot held compactly: their texts in one arena, references as bytes and
// each MIME type once. What the engine keeps of the previous snapshot.
class SnapshotEntries {
public:
    std::size_t size() const { return items_.size(); }
    std::string_view id(std::size_t i) const { return text(i, 0); }
    std::string_view path(std::size_t i) const { return text(i, 1); }
    std::string_view version(std::size_t i) const { return text(i, 2); }
    std::optional<std::string_view> md5(std::size_t i) const;
    std::string_view mimeType(std::size_t i) const { return mimeTypes_[items_[i].mimeType]; }
    std::int64_t sourceSize(std::size_t i) const { return items_[i].size; }
    bool isDirectory(std::size_t i) const { return items_[i].flags & folderFlag; }
    // The reference of a file entry; folder entries keep none.
    std::optional<ObjectKey> reference(std::size_t i) const;
    std::int64_t storedSize(std::size_t i) const { return items_[i].storedSize; }

    // Adds an entry. A file entry's reference must be valid.
    void append(std::string_view id, std::string_view path, std::string_view version, std::string_view mimeType,
                std::int64_t size, std::optional<std::string_view> md5, bool isDirectory,
                std::optional<std::string_view> reference, std::int64_t storedSize);
    void reserve(std::size_t entries, std::size_t textBytes);

    // The flat form of a snapshot's entries, for the cache, handed to `piece` a part at a time.
    static void serialize(const std::vector<SnapshotEntry>& entries,
                          const std::function<void(std::string_view)>& piece);
    // Reads the flat form found in `bytes` from `from` on, keeping `bytes` as the arena; nothing
    // when the bytes are not such a form.
    static std::optional<SnapshotEntries> deserialized(std::string bytes, std::size_t from);

private:
    static constexpr std::uint8_t folderFlag = 1, md5Flag = 2, referenceFlag = 4;
    struct Item {
        std::uint64_t text = 0;  // id, path, version and MD5 follow one another from here
        std::array<std::uint32_t, 4> lengths{};
        std::uint32_t mimeType = 0;
        std::uint8_t flags = 0;
        std::int64_t size = 0;
        std::int64_t storedSize = 0;
        ObjectKey reference{};
    };
    std::string_view text(std::size_t i, int field) const;

    std::vector<Item> items_;
    std::string arena_;
    std::vector<std::string> mimeTypes_;
};

}  // namespace dorovuzeze
