#include "System/FileURL.hpp"

#include "System/ASCII.hpp"

namespace dorovuzeze {

// Characters a URL path keeps as they are (RFC 3986 path characters less ";").
static bool isPathAllowed(unsigned char c) {
    if (ascii::isAlphanumeric(static_cast<char>(c))) return true;
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case '-':
        case '.':
        case '/':
        case ':':
        case '=':
        case '@':
        case '_':
        case '~': return true;
        default: return false;
    }
}

std::string fileURLString(const std::filesystem::path& path, bool isDirectory) {
    std::string text = path.string();
    std::string out = "file://";
    out.reserve(out.size() + text.size() + 8);
    // Escaping works on bytes, not characters: "é" in UTF-8 is C3 A9 and becomes two escapes.
    for (unsigned char c : text) {
        if (isPathAllowed(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            ascii::appendHex(out, c, true);
        }
    }
    if (isDirectory && (out.empty() || out.back() != '/')) out.push_back('/');
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = ascii::hexValue(text[i + 1]);
        const int low = ascii::hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "%41" this is 4 * 16 + 1 = 65, the letter A.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

std::optional<std::filesystem::path> pathFromFileURL(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size()) return std::nullopt;
    if (!ascii::equalIgnoringCase(url.substr(0, scheme.size()), scheme)) return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    // Drops nine of the ten characters matched, so the slash that begins the path stays.
    if (rest.starts_with("localhost/")) rest.remove_prefix(9);
    if (!rest.starts_with("/")) return std::nullopt;
    auto decoded = percentDecode(rest);
    // A decoded "%00" would cut the path short in system calls, which stop at the first zero byte.
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(*decoded);
}

}  // namespace dorovuzeze
