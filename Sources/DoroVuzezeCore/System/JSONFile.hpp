#pragma once
// JSON files: atomic writing with mode 0600, and reading within a size limit.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "System/JSON.hpp"

namespace dorovuzeze {

class JSONValue;

namespace JSONFile {

// Writes already-encoded bytes atomically (flushed before the rename), then sets mode 0600.
void writeBytes(const std::string& bytes, const std::filesystem::path& url);

// Writes the pretty-printed text `encode` makes, piece by piece as it is made, atomically
// (flushed before the rename), then sets mode 0600. Nothing is replaced when `encode` throws.
void writeEncoded(const std::function<void(JSONWriter&)>& encode, const std::filesystem::path& url);

// The same, unless the text would be longer than `maxBytes`: then nothing is replaced and the
// text's length is returned.
std::optional<std::size_t> writeEncodedWithin(const std::function<void(JSONWriter&)>& encode,
                                              const std::filesystem::path& url, std::size_t maxBytes);

// Encodes pretty-printed with sorted members and writes atomically with mode 0600.
template <typename T>
void write(const T& value, const std::filesystem::path& url) {
    writeEncoded([&value](JSONWriter& writer) { writeValue(writer, value); }, url);
}

// The same within `maxBytes` (see writeEncodedWithin).
template <typename T>
std::optional<std::size_t> writeWithin(const T& value, const std::filesystem::path& url, std::size_t maxBytes) {
    return writeEncodedWithin([&value](JSONWriter& writer) { writeValue(writer, value); }, url, maxBytes);
}

// The size limit of a read that names none: it fits "Configuration.json", the largest file read
// this way, with years of run history.
inline constexpr std::size_t defaultSizeLimit = 64'000'000;

// Parses the whole file and hands the root to `read` (see parseJSONFile).
void readRoot(const std::filesystem::path& url, std::size_t maxBytes,
              const std::function<void(const JSONValue&)>& read);

template <typename T>
T read(const std::filesystem::path& url, std::size_t maxBytes = defaultSizeLimit) {
    T value{};
    readRoot(url, maxBytes, [&](const JSONValue& root) { fromJSON(root, value); });
    return value;
}

}  // namespace JSONFile

}  // namespace dorovuzeze
