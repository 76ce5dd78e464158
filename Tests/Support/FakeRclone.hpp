#pragma once
// Drives the fake rclone program: writes its control file and reads back the calls it recorded.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.hpp"

namespace dorovuzeze::test {

struct FakeRcloneCall {
    std::vector<std::string> arguments;
    std::vector<int> descriptors;
    std::map<std::string, std::string> environment;  // the RCLONE_ variables it saw
    pid_t pid = 0;
    std::vector<std::string> problems;
    bool stdinAtEnd = false;

    // The (id, destination) pairs after the fixed arguments.
    std::vector<std::pair<std::string, std::string>> pairs() const;
};

class FakeRclone {
public:
    // Sets FAKE_RCLONE_CONTROL in this process (children inherit it); unset again on destruction.
    FakeRclone();
    ~FakeRclone();
    FakeRclone(const FakeRclone&) = delete;
    FakeRclone& operator=(const FakeRclone&) = delete;

    static std::filesystem::path program();

    // Control; call write() after changing it.
    std::map<std::string, std::string> files;                       // content per Drive id
    std::map<std::string, std::optional<std::string>> environment;  // exact expectations
    int exitStatus = 0;
    double delaySeconds = 0;
    bool waitForTerm = false;
    bool ignoreTerm = false;  // SIGTERM is ignored and the call never ends
    bool checkCall = true;
    // Ids without `files` content get generatedContent(id), so a large tree needs no list.
    bool generated = false;
    double delayPerFileSeconds = 0;           // before each file, as one stream fetches them
    std::map<std::string, double> delays;     // a call asking for the id sleeps this much more
    std::map<std::string, int> failures;      // a call asking for the id fails with this status
    std::vector<std::string> waitForTermIds;  // a call asking for one of them waits for SIGTERM
    std::vector<std::string> skipIds;         // no file is written for these, and the call succeeds
    int killSignal = 0;                       // the call ends itself with this signal once it wrote
    void write() const;

    static std::string generatedContent(const std::string& id) { return "content of " + id + "\n"; }

    const std::filesystem::path& controlPath() const { return control_; }
    std::vector<FakeRcloneCall> calls() const;
    // Pids of the calls that received SIGTERM and exited.
    std::vector<pid_t> terminated() const;
    // Waits until `count` calls are recorded; false on time-out.
    bool waitForCalls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    TestFolder folder_;
    std::filesystem::path control_;
    std::filesystem::path record_;
};

}  // namespace dorovuzeze::test
