/*
 * Steers a fake rclone program through files and reads back what it recorded. write() saves the
 * wanted behaviour as JSON in the control file, which an environment variable points to; calls()
 * and terminated() parse the records, one entry per line. Changed settings reach the control file
 * only when write() runs again.
 */
#include "FakeRclone.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "System/JSON.hpp"
#include "System/JSONReader.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze::test {

namespace {
// pairs() skips this many leading arguments; it has to change along with the number of arguments
// that come before the pairs.
constexpr std::size_t fixedArgumentCount = 20;

// A file that does not exist yet reads as no lines, so asking before the first call gives an empty
// list rather than an error.
std::vector<std::string> lines(const fs::path& path) {
    std::vector<std::string> result;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) result.push_back(line);
    }
    return result;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> FakeRcloneCall::pairs() const {
    std::vector<std::pair<std::string, std::string>> result;
    // With 23 arguments this yields the pair 20 and 21 and drops the lone 22. Writing i + 1 <
    // size, not i < size - 1, keeps an empty list from wrapping around.
    for (std::size_t i = fixedArgumentCount; i + 1 < arguments.size(); i += 2)
        result.emplace_back(arguments[i], arguments[i + 1]);
    return result;
}

// Both paths are built from folder_, which must therefore be initialised before them. The control
// file is written before the variable names it. The variable belongs to the whole process, so use
// one object at a time: the destructor of one would unset it for another.
FakeRclone::FakeRclone() : control_(folder_ / "control.json"), record_(folder_ / "calls.jsonl") {
    write();
    ::setenv("FAKE_RCLONE_CONTROL", control_.c_str(), 1);
}

FakeRclone::~FakeRclone() { ::unsetenv("FAKE_RCLONE_CONTROL"); }

fs::path FakeRclone::program() { return FAKE_RCLONE_PATH; }

void FakeRclone::write() const {
    JSONWriter w(false);
    w.beginObject();  // members in sorted order
    member(w, "checkCall", checkCall);
    member(w, "delayPerFileSeconds", delayPerFileSeconds);
    member(w, "delaySeconds", delaySeconds);
    // Sorted by byte value, where a capital S comes before a small s, so delaySeconds precedes
    // delays.
    w.key("delays");
    w.beginObject();
    for (const auto& [id, seconds] : delays) member(w, id, seconds);
    w.endObject();
    w.key("environment");
    w.beginObject();
    for (const auto& [name, value] : environment) {
        w.key(name);
        // null keeps a variable without a value apart from one set to an empty string.
        if (value)
            w.string(*value);
        else
            w.null();
    }
    w.endObject();
    member(w, "exitStatus", static_cast<std::int64_t>(exitStatus));
    w.key("failures");
    w.beginObject();
    for (const auto& [id, status] : failures) member(w, id, static_cast<std::int64_t>(status));
    w.endObject();
    w.key("files");
    w.beginObject();
    for (const auto& [id, content] : files) member(w, id, content);
    w.endObject();
    member(w, "generated", generated);
    member(w, "ignoreTerm", ignoreTerm);
    member(w, "killSignal", static_cast<std::int64_t>(killSignal));
    member(w, "record", record_.string());
    member(w, "skipIds", skipIds);
    member(w, "waitForTerm", waitForTerm);
    member(w, "waitForTermIds", waitForTermIds);
    w.endObject();
    writeTextFile(control_, w.text());
}

std::vector<FakeRcloneCall> FakeRclone::calls() const {
    std::vector<FakeRcloneCall> result;
    for (const auto& line : lines(record_)) {
        // Each line is a JSON document of its own, so calls are returned in the order they were
        // recorded.
        parseJSON(line, [&](const JSONValue& root) {
            const JSONObject object = root.object();
            FakeRcloneCall call;
            readMember(object, "arguments", call.arguments);
            object.required("descriptors").array().forEach([&](const JSONValue& fd) {
                call.descriptors.push_back(fd.int32());
            });
            for (auto [key, value] : object.required("environment").object().raw()) {
                call.environment[std::string(key)] = JSONValue(value).string();
            }
            call.pid = static_cast<pid_t>(object.required("pid").int64());
            readMember(object, "problems", call.problems);
            readMember(object, "stdinAtEnd", call.stdinAtEnd);
            result.push_back(std::move(call));
        });
    }
    return result;
}

std::vector<pid_t> FakeRclone::terminated() const {
    std::vector<pid_t> result;
    // Read from a second file next to the record, with ".terminated" added to its name and one
    // process id per line.
    for (const auto& line : lines(fs::path(record_.string() + ".terminated"))) result.push_back(std::stoi(line));
    return result;
}

// Looks at the record every 10 ms, and at least once even with a timeout of zero. The steady clock
// keeps the deadline unaffected by changes to the system time.
bool FakeRclone::waitForCalls(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (lines(record_).size() < count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace dorovuzeze::test
