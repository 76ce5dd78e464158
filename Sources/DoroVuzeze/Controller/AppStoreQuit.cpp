// Ending a cancelled run that does not stop: its child processes are killed.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Controller/AppStore.hpp"
#include "System/UniqueFD.hpp"

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

// The parent of a process, from the field after the command name in its stat line.
std::optional<pid_t> parentOf(const fs::path& process) {
    std::ifstream in(process / "stat");
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) return std::nullopt;
    // ") S 1234 ..." : state, then the parent.
    const char* start = line.c_str() + close + 4;
    char* end = nullptr;
    const long parent = std::strtol(start, &end, 10);
    if (end == start) return std::nullopt;
    return static_cast<pid_t>(parent);
}

bool isChildRunning(const fs::path& process, const fs::path& program) {
    if (parentOf(process) != ::getpid()) return false;
    std::error_code error;
    const fs::path executable = fs::read_symlink(process / "exe", error);
    return !error && executable == program;
}

}  // namespace

int AppStore::endRunProcesses() {
    if (!rclone_) return 0;
    std::error_code error;
    const fs::path program = fs::canonical(*rclone_, error);
    if (error) return 0;
    int ended = 0;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!isChildRunning(entry.path(), program)) continue;
        // Checked again through a pidfd: an unreaped child keeps its pid, so a process that is
        // still this one's child after the pidfd was opened is the one the pidfd names.
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        UniqueFD process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (!process || !isChildRunning(entry.path(), program)) continue;
        if (::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0) == 0) ++ended;
    }
    return ended;
}

}  // namespace dorovuzeze
