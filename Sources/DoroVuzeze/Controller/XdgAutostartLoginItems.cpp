#include "Controller/XdgAutostartLoginItems.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <map>

#include "System/Errors.hpp"
#include "System/FileReading.hpp"
#include "System/Files.hpp"
#include "System/Unicode.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

// Marks an autostart entry as this application's own.
constexpr const char* autostartMarkerKey = "X-DoroVuzeze-Autostart";

fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return "/";
}

// The keys of the entry's "[Desktop Entry]" group; blanks around "=" do not count.
std::map<std::string, std::string> desktopEntryKeys(const std::string& text) {
    std::map<std::string, std::string> keys;
    bool inEntry = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inEntry || line.starts_with('#') || equals == std::string::npos) continue;
        const auto trimmed = [](std::string value) {
            const auto blank = [](char c) { return c == ' ' || c == '\t'; };
            while (!value.empty() && blank(value.back())) value.pop_back();
            std::size_t first = 0;
            while (first < value.size() && blank(value[first])) ++first;
            return value.substr(first);
        };
        keys.try_emplace(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
    }
    return keys;
}

std::optional<std::map<std::string, std::string>> readEntry(const fs::path& entry) {
    try {
        return desktopEntryKeys(readFile(entry));
    } catch (const std::exception&) {
        return std::nullopt;  // missing, unreadable or not a file: not registered
    }
}

bool isOurs(const std::map<std::string, std::string>& keys) {
    const auto marker = keys.find(autostartMarkerKey);
    return marker != keys.end() && marker->second == "true";
}

bool keyIs(const std::map<std::string, std::string>& keys, const char* key, const char* value) {
    const auto found = keys.find(key);
    return found != keys.end() && found->second == value;
}

// The Exec value for a program without arguments: quoted when it holds anything beyond plain
// path characters, "%" doubled, then the format's string escapes. GLib looks for the program of
// an entry by its unexpanded name, so with a doubled "%" it finds nothing and refuses the entry;
// such a program is started through env, whose argument is expanded.
std::string execValue(const std::string& program) {
    const bool plain = std::all_of(program.begin(), program.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
               c == '_' || c == '-' || c == '+';
    });
    std::string argument;
    if (!plain) argument += '"';
    for (const char c : program) {
        if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
        if (c == '%') argument += '%';
        argument += c;
    }
    if (!plain) argument += '"';
    if (program.find('%') != std::string::npos) argument = "env " + argument;
    std::string value;
    for (const char c : argument) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

}  // namespace

XdgAutostartLoginItems::XdgAutostartLoginItems(fs::path executable) : executable_(std::move(executable)) {}

fs::path XdgAutostartLoginItems::entryPath() {
    fs::path config;
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        config = xdg;
    else
        config = homeFolder() / ".config";
    return config / "autostart" / "dorovuzeze.desktop";
}

std::string XdgAutostartLoginItems::entryText(const fs::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=DoroVuzeze\n"
           "Comment=Backs up Google Drive folders on a schedule\n"
           "Exec=" +
           execValue(executable.string()) +
           "\n"
           "Icon=dorovuzeze\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n" +
           std::string(autostartMarkerKey) + "=true\n";
}

LoginItemService::Status XdgAutostartLoginItems::status() {
    const auto keys = readEntry(entryPath());
    if (!keys || !isOurs(*keys)) return Status::notRegistered;
    // Switched off by the user in the desktop's own start-up settings.
    if (keyIs(*keys, "Hidden", "true") || keyIs(*keys, "X-GNOME-Autostart-enabled", "false")) {
        return Status::notRegistered;
    }
    return Status::enabled;
}

std::optional<std::string> XdgAutostartLoginItems::unavailableReason() const {
    // A desktop entry is UTF-8 text: no entry can name such a path.
    if (isValidUTF8(executable_.string())) return std::nullopt;
    return "Start at login is not available: the desktop cannot start DoroVuzeze from " + quoted(executable_.string()) +
           ", as its path is not valid UTF-8 text. Move it to a folder with such a name.";
}

void XdgAutostartLoginItems::registerApp() {
    if (!executable_.is_absolute()) throw BackupError("The location of DoroVuzeze could not be determined.");
    if (const auto reason = unavailableReason()) throw BackupError(*reason);
    const fs::path entry = entryPath();
    createFolders(entry.parent_path());
    writeFileAtomically(entry, entryText(executable_), AtomicWriteOptions{0644, true});
}

void XdgAutostartLoginItems::unregister() {
    const fs::path entry = entryPath();
    const auto keys = readEntry(entry);
    // Nothing registered, or another program's entry of the same name, which is not ours to delete.
    if (!keys || !isOurs(*keys)) return;
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT) {
        throwFileError(errno, "The file " + quoted(entry.string()) + " could not be removed");
    }
}

}  // namespace dorovuzeze
