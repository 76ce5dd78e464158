#pragma once
// Small helpers shared by the benchmark programs.
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Files.hpp"

extern char** environ;

namespace dorovuzeze::benchmark {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A memory figure of this process's status ("VmRSS:", "VmHWM:"), in MB.
inline double statusMB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    }
    return 0;
}

// The high-water mark of this process's own memory (VmHWM; the rusage figure would carry over
// the parent's peak into a child started with posix_spawn).
inline double peakMB() { return statusMB("VmHWM:"); }

// This process's resident memory now.
inline double residentMB() { return statusMB("VmRSS:"); }

// Resident memory once what is only free is given back (else it would count as still in use).
inline double trimmedResidentMB() {
    ::malloc_trim(0);
    return residentMB();
}

// What the process's allocations hold right now, whatever the allocator keeps besides.
inline double liveHeapMB() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

// The work folder: the first argument, else a temporary folder kept in `temporary`.
inline std::filesystem::path workFolder(int argc, char** argv, std::optional<TemporaryFolder>& temporary,
                                        const std::string& name) {
    if (argc >= 2) {
        std::filesystem::create_directories(argv[1]);
        return argv[1];
    }
    temporary.emplace(name);
    return temporary->path();
}

// Runs this program again with `arguments` in a fresh process, so that its peak memory is its
// own; true when it exits with 0.
inline bool runSelf(std::vector<std::string> arguments) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(stdout);  // keep this process's lines before the child's
    pid_t child = -1;
    if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace dorovuzeze::benchmark
