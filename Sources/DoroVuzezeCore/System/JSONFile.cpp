#include "System/JSONFile.hpp"

#include <limits>
#include <unordered_set>

#include "System/Files.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"

namespace dorovuzeze {

namespace JSONFile {

void writeBytes(const std::string& bytes, const std::filesystem::path& url) {
    writeFileAtomically(url, bytes, AtomicWriteOptions{0600, true});
    setMode(url, 0600);
}

void writeEncoded(const std::function<void(JSONWriter&)>& encode, const std::filesystem::path& url) {
    writeEncodedWithin(encode, url, std::numeric_limits<std::size_t>::max());
}

std::optional<std::size_t> writeEncodedWithin(const std::function<void(JSONWriter&)>& encode,
                                              const std::filesystem::path& url, std::size_t maxBytes) {
    struct TooLong {
        std::size_t length;
    };
    try {
        // The text goes to the file as it is made: a large one is never held whole in memory.
        writeFileAtomically(
            url,
            [&](const std::function<void(std::string_view)>& piece) {
                std::size_t length = 0;
                JSONWriter writer(true, [&](std::string_view text) {
                    length += text.size();
                    // Past the limit the rest is only measured; the file is given up.
                    if (length <= maxBytes) piece(text);
                });
                encode(writer);
                writer.flush();
                if (length > maxBytes) throw TooLong{length};
            },
            AtomicWriteOptions{0600, true});
    } catch (const TooLong& tooLong) {
        return tooLong.length;
    }
    setMode(url, 0600);
    return std::nullopt;
}

void readRoot(const std::filesystem::path& url, std::size_t maxBytes,
              const std::function<void(const JSONValue&)>& read) {
    parseJSONFile(url, maxBytes, read);
}

}  // namespace JSONFile

}  // namespace dorovuzeze
