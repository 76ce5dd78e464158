#pragma once
// Stops a real program at an exact moment of its work, from outside it: the opens of files (and
// folders) below some folders are watched with fanotify permission events, and an open the test
// picks is held, so the process that asked waits inside open(2) until it is released, or killed
// there. Each folder is made a mount of its own for the time (a bind mount onto itself), so that
// nothing else on its file system is watched. Every open the test does not pick goes on at once.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "System/UniqueFD.hpp"

namespace dorovuzeze::test {

class OpenHold {
public:
    struct Open {
        pid_t pid = 0;  // the process (not the thread) that opens
        std::filesystem::path path;
    };
    // Sees every open below the folders in order, on the watcher's own thread, which must not open
    // anything below them itself; the opens it picks are held until release().
    using Picker = std::function<bool(const Open&)>;

    OpenHold(std::vector<std::filesystem::path> folders, Picker pick);
    // Releases what is held, ends the watch and removes the mounts.
    ~OpenHold();
    OpenHold(const OpenHold&) = delete;
    OpenHold& operator=(const OpenHold&) = delete;

    // Why opens cannot be held here (fanotify and bind mounts need root), or nothing.
    static std::optional<std::string> unavailableReason();

    // Waits until an open is held; false when none is within `timeout`.
    bool waitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::vector<Open> held() const;
    // Every open held goes on, and nothing is held any more.
    void release();

private:
    void watch();

    std::vector<std::filesystem::path> mounted_;
    Picker pick_;
    UniqueFD group_;
    UniqueFD stop_;
    std::thread watcher_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Open> held_;
    bool released_ = false;
    bool ending_ = false;
};

}  // namespace dorovuzeze::test
