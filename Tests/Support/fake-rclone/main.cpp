// Stands in for `rclone backend copyid`. Controlled by the JSON file named in FAKE_RCLONE_CONTROL:
//   "files":        { "<drive id>": "<content>" }   content written for each requested id
//   "environment":  { "<name>": "<value>" | null }  exact values expected (null: must be absent)
//   "exitStatus":   n      exit with n after writing the files (default 0)
//   "delaySeconds": s      sleep before writing
//   "waitForTerm":  true   block until SIGTERM, then linger briefly, append the pid to
//                          "<record>.terminated" and exit 0
//   "ignoreTerm":   true   ignore SIGTERM and never exit, like a child stuck on a hung share
//   "checkCall":    false  skip the command-line and environment checks
//   "generated":    true   an id without "files" content gets "content of <id>\n" (large trees)
//   "delayPerFileSeconds": s   sleep before writing each file, like a stream fetching one after another
//   "delays":       { "<drive id>": s }      a call asking for that id sleeps s more before writing
//   "failures":     { "<drive id>": n }      a call asking for that id writes nothing and exits with n
//   "waitForTermIds": [ "<drive id>" ]       a call asking for one of them behaves as "waitForTerm"
//   "skipIds":      [ "<drive id>" ]       no file is written for these ids, and the call succeeds
//   "killSignal":   n      once the files are written, the call ends itself with signal n
//   "record":       path   one JSON line per call is appended there
// Folders missing on the way to a requested file are made, as rclone's local backend makes them.
// A call that fails a check writes the problems to standard error and exits 98. A file that cannot
// be written for want of space is reported in rclone's own words ("... no space left on device")
// and the call exits with 1, as rclone does.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "FakeRclone.hpp"
#include "System/FileReading.hpp"
#include "System/Files.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"
#include "System/UniqueFD.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace dorovuzeze;

namespace {

const std::vector<std::string> fixedArguments = {"backend",
                                                 "copyid",
                                                 "tavo:",
                                                 "--config",
                                                 "/dev/null",
                                                 "--drive-export-formats",
                                                 "docx,xlsx,pptx,svg",
                                                 "--retries",
                                                 "3",
                                                 "--low-level-retries",
                                                 "5",
                                                 "--contimeout",
                                                 "20s",
                                                 "--timeout",
                                                 "5m",
                                                 "--log-level",
                                                 "ERROR",
                                                 "--stats",
                                                 "0",
                                                 "--"};

const std::vector<std::string> knownVariables = {"RCLONE_CONFIG_TAVO_CLIENT_ID", "RCLONE_CONFIG_TAVO_CLIENT_SECRET",
                                                 "RCLONE_CONFIG_TAVO_SCOPE",     "RCLONE_CONFIG_TAVO_TEAM_DRIVE",
                                                 "RCLONE_CONFIG_TAVO_TOKEN",     "RCLONE_CONFIG_TAVO_TYPE"};

struct Control {
    std::map<std::string, std::string> files;
    std::map<std::string, std::optional<std::string>> environment;
    int exitStatus = 0;
    double delaySeconds = 0;
    bool waitForTerm = false;
    bool ignoreTerm = false;
    bool checkCall = true;
    bool generated = false;
    double delayPerFileSeconds = 0;
    std::map<std::string, double> delays;
    std::map<std::string, int> failures;
    std::vector<std::string> waitForTermIds;
    std::vector<std::string> skipIds;
    int killSignal = 0;
    std::string record;

    bool knows(const std::string& id) const { return generated || files.contains(id); }
    // The fallback text comes from the same function the tests can call, so both sides agree on it
    // without listing each file.
    std::string contentOf(const std::string& id) const {
        const auto found = files.find(id);
        return found != files.end() ? found->second : test::FakeRclone::generatedContent(id);
    }
};

Control readControl(const char* path) {
    Control control;
    parseJSONFile(path, defaultFileSizeLimit, [&](const JSONValue& root) {
        const JSONObject object = root.object();
        if (auto files = object.optional("files")) {
            for (auto [key, value] : files->object().raw()) control.files[std::string(key)] = JSONValue(value).string();
        }
        if (auto environment = object.optional("environment")) {
            for (auto [key, value] : environment->object().raw()) {
                const JSONValue item(value);
                control.environment[std::string(key)] = item.isNull() ? std::nullopt : std::optional(item.string());
            }
        }
        readMemberOr(object, "exitStatus", control.exitStatus);
        readMemberOr(object, "delaySeconds", control.delaySeconds);
        readMemberOr(object, "waitForTerm", control.waitForTerm);
        readMemberOr(object, "ignoreTerm", control.ignoreTerm);
        readMemberOr(object, "checkCall", control.checkCall);
        readMemberOr(object, "generated", control.generated);
        readMemberOr(object, "record", control.record);
        readMemberOr(object, "delayPerFileSeconds", control.delayPerFileSeconds);
        if (auto delays = object.optional("delays")) {
            for (auto [key, value] : delays->object().raw())
                control.delays[std::string(key)] = JSONValue(value).number();
        }
        if (auto failures = object.optional("failures")) {
            for (auto [key, value] : failures->object().raw())
                control.failures[std::string(key)] = JSONValue(value).int32();
        }
        readMemberOr(object, "waitForTermIds", control.waitForTermIds);
        readMemberOr(object, "skipIds", control.skipIds);
        readMemberOr(object, "killSignal", control.killSignal);
    });
    return control;
}

std::vector<int> openDescriptors() {
    std::vector<int> result;
    const UniqueDIR folder(::opendir("/proc/self/fd"));
    if (!folder) return result;
    while (dirent* entry = ::readdir(folder.get())) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        // Listing the folder opens a descriptor of its own, which is left out because the caller
        // did not pass it on.
        if (fd != ::dirfd(folder.get())) result.push_back(fd);
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::map<std::string, std::string> rcloneVariables() {
    std::map<std::string, std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        // Splits at the first equals sign, so a value may hold more of them: "RCLONE_X=a=b" gives
        // the name "RCLONE_X" and the value "a=b".
        const auto equals = text.find('=');
        if (text.starts_with("RCLONE_") && equals != std::string::npos) {
            result[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    return result;
}

void checkToken(const std::string& text, std::vector<std::string>& problems) {
    try {
        parseJSON(text, [&](const JSONValue& root) {
            const auto object = root.object().raw();
            if (object.size() != 4)
                problems.push_back("token document has " + std::to_string(object.size()) + " members");
            const JSONObject members(object);
            members.required("access_token").string();
            members.required("refresh_token").string();
            if (members.required("token_type").string() != "Bearer") problems.push_back("token_type is not Bearer");
            static const std::regex expiry(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
            if (!std::regex_match(members.required("expiry").string(), expiry)) problems.push_back("bad expiry");
        });
    } catch (const std::exception&) {
        problems.push_back("token document is not the expected JSON: " + text);
    }
}

std::vector<std::string> checkCall(const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& variables, const Control& control) {
    std::vector<std::string> problems;
    if (arguments.size() < fixedArguments.size() + 2 || (arguments.size() - fixedArguments.size()) % 2 != 0) {
        problems.push_back("expected the fixed arguments and id/destination pairs");
    } else {
        for (std::size_t i = 0; i < fixedArguments.size(); ++i) {
            if (arguments[i] != fixedArguments[i])
                problems.push_back("argument " + std::to_string(i + 1) + " is " + arguments[i]);
        }
        for (std::size_t i = fixedArguments.size(); i < arguments.size(); i += 2) {
            if (!control.knows(arguments[i])) problems.push_back("unknown id " + arguments[i]);
            const fs::path destination = arguments[i + 1];
            if (!destination.is_absolute()) problems.push_back("relative destination " + arguments[i + 1]);
            if (!fs::is_directory(destination.parent_path())) problems.push_back("no folder for " + arguments[i + 1]);
        }
    }
    for (const auto& [name, value] : variables) {
        if (std::find(knownVariables.begin(), knownVariables.end(), name) == knownVariables.end()) {
            problems.push_back("unexpected variable " + name);
        }
    }
    auto value = [&](const std::string& name) -> std::optional<std::string> {
        auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional(found->second);
    };
    if (value("RCLONE_CONFIG_TAVO_TYPE") != "drive") problems.push_back("TYPE is not drive");
    if (value("RCLONE_CONFIG_TAVO_SCOPE") != "drive.readonly") problems.push_back("SCOPE is not drive.readonly");
    if (value("RCLONE_CONFIG_TAVO_CLIENT_ID").value_or("").empty()) problems.push_back("no CLIENT_ID");
    if (auto token = value("RCLONE_CONFIG_TAVO_TOKEN")) {
        checkToken(*token, problems);
    } else {
        problems.push_back("no TOKEN");
    }
    for (const auto& [name, expected] : control.environment) {
        if (value(name) != expected) problems.push_back(name + " is " + value(name).value_or("absent"));
    }
    return problems;
}

void appendLine(const std::string& path, const std::string& line) {
    // O_APPEND puts each write at the current end of the file, so calls running at the same time
    // do not overwrite each other's lines.
    UniqueFD fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (fd) writeAll(fd.get(), line + "\n", path);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<int> descriptors = openDescriptors();
    char byte = 0;
    const bool stdinAtEnd = ::read(STDIN_FILENO, &byte, 1) == 0;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto variables = rcloneVariables();

    const char* controlPath = std::getenv("FAKE_RCLONE_CONTROL");
    if (!controlPath) {
        std::cerr << "fake rclone: FAKE_RCLONE_CONTROL is not set\n";
        return 97;
    }
    try {
        Control control = readControl(controlPath);
        const auto problems = control.checkCall ? checkCall(arguments, variables, control) : std::vector<std::string>{};
        std::vector<std::string> ids;
        for (std::size_t i = fixedArguments.size(); i + 1 < arguments.size(); i += 2) ids.push_back(arguments[i]);
        auto asksFor = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
        if (std::any_of(control.waitForTermIds.begin(), control.waitForTermIds.end(), asksFor))
            control.waitForTerm = true;

        // Blocked before the call is recorded, so a SIGTERM sent after the record is seen.
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        if (control.waitForTerm) sigprocmask(SIG_BLOCK, &term, nullptr);
        // Ignored before the call is recorded, so a test that sees the call knows it holds.
        if (control.ignoreTerm) ::signal(SIGTERM, SIG_IGN);

        if (!control.record.empty()) {
            JSONWriter w(false);
            w.beginObject();
            member(w, "arguments", arguments);
            w.key("descriptors");
            w.beginArray();
            for (int fd : descriptors) w.integer(fd);
            w.endArray();
            w.key("environment");
            w.beginObject();
            for (const auto& [name, value] : variables) member(w, name, value);
            w.endObject();
            member(w, "pid", static_cast<std::int64_t>(::getpid()));
            member(w, "problems", problems);
            member(w, "stdinAtEnd", stdinAtEnd);
            w.endObject();
            appendLine(control.record, w.text());
        }
        if (!problems.empty()) {
            for (const auto& problem : problems) std::cerr << "fake rclone: " << problem << "\n";
            return 98;
        }
        if (control.ignoreTerm) {
            for (;;) ::pause();
        }
        if (control.waitForTerm) {
            int signal = 0;
            sigwait(&term, &signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            appendLine(control.record + ".terminated", std::to_string(::getpid()));
            return 0;
        }
        double delay = control.delaySeconds;
        for (const auto& [id, seconds] : control.delays) delay += asksFor(id) ? seconds : 0;
        if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        for (const auto& [id, status] : control.failures) {
            if (asksFor(id)) return status;
        }
        if (control.checkCall) {
            for (std::size_t i = fixedArguments.size(); i + 1 < arguments.size(); i += 2) {
                if (control.delayPerFileSeconds > 0) {
                    std::this_thread::sleep_for(std::chrono::duration<double>(control.delayPerFileSeconds));
                }
                const std::string& id = arguments[i];
                if (std::find(control.skipIds.begin(), control.skipIds.end(), id) != control.skipIds.end()) continue;
                const std::string content = control.contentOf(id);
                // As rclone's local backend does, the folders on the way are made when missing.
                std::error_code ignored;
                std::filesystem::create_directories(std::filesystem::path(arguments[i + 1]).parent_path(), ignored);
                UniqueFD fd(::open(arguments[i + 1].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
                if (!fd) throw std::runtime_error("cannot write " + arguments[i + 1]);
                try {
                    writeAll(fd.get(), content, arguments[i + 1]);
                } catch (const std::system_error& error) {
                    if (error.code().value() != ENOSPC) throw;
                    std::cerr << "2025/01/02 03:04:05 ERROR : " << id << ": Failed to copy: write " << arguments[i + 1]
                              << ": no space left on device\n"
                              << "2025/01/02 03:04:05 Failed to backend: command \"copyid\" failed: write "
                              << arguments[i + 1] << ": no space left on device\n";
                    return 1;
                }
            }
        }
        if (control.killSignal != 0) ::raise(control.killSignal);
        return control.exitStatus;
    } catch (const std::exception& error) {
        std::cerr << "fake rclone: " << error.what() << "\n";
        return 97;
    }
}
