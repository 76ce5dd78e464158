/*
 * Turns mountinfo text into entries, one for each well-formed line. Each line is split at spaces
 * first and its fields are unescaped afterwards, so an escaped space inside a path cannot break
 * the path in two.
 */
#include "System/MountTable.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "System/FileReading.hpp"
#include "System/UniqueFD.hpp"

namespace dorovuzeze {

std::string decodeMountTableField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            // A first digit of at most 3 keeps the value within one byte: "\134" gives 1*64 + 3*8
            // + 4 = 92, a backslash. Anything else after a backslash is copied unchanged.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

static std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t end = line.find(' ', start);
        const std::size_t stop = end == std::string_view::npos ? line.size() : end;
        // Repeated spaces give no empty fields. The views point into the caller's text and must
        // not outlive it.
        if (stop > start) fields.push_back(line.substr(start, stop - start));
        start = stop + 1;
    }
    return fields;
}

std::vector<MountTableEntry> parseMountTable(std::string_view text) {
    std::vector<MountTableEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto fields = splitFields(text.substr(start, end - start));
        // Moved on before the shape check, so skipping a line cannot loop on it.
        start = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") ++separator;
        // Without optional fields, "-" is at index 6, the type at 7 and the source at 8; each
        // optional field shifts them by one. A line with no "-" fails here too, and passing proves
        // that fields 0 to 5 exist.
        if (separator + 2 >= fields.size()) continue;
        MountTableEntry entry;
        entry.device = std::string(fields[2]);
        entry.root = decodeMountTableField(fields[3]);
        entry.mountPoint = decodeMountTableField(fields[4]);
        entry.mountOptions = std::string(fields[5]);
        entry.fileSystemType = decodeMountTableField(fields[separator + 1]);
        entry.source = decodeMountTableField(fields[separator + 2]);
        if (separator + 3 < fields.size()) entry.superOptions = std::string(fields[separator + 3]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::vector<MountTableEntry>> readMountTable(const std::filesystem::path& at) {
    UniqueFD fd(::open(at.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    try {
        // Machines with many containers have many thousands of mounts.
        return parseMountTable(readAll(fd.get(), at, 256'000'000));
    } catch (...) {
        // Any failure while reading or parsing gives nothing, which callers can tell apart from an
        // empty table.
        return std::nullopt;
    }
}

}  // namespace dorovuzeze
