#include "Processes/ProcessRunner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "System/Base64.hpp"
#include "System/Cancellation.hpp"
#include "System/Errors.hpp"
#include "System/FileReading.hpp"
#include "System/Files.hpp"
#include "System/UUID.hpp"
#include "System/UniqueFD.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace dorovuzeze {

namespace {

// Direct system calls: this C library's own wrappers are not declared for C++.
int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int signalPidfd(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

constexpr std::string_view filteredPrefix = "RCLONE_";

// The inherited environment without RCLONE_ variables and without the names the caller gives,
// followed by the caller's variables.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& given) {
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (name.starts_with(filteredPrefix) || given.contains(std::string(name))) continue;
        result.emplace_back(text);
    }
    for (const auto& [name, value] : given) result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& text : strings) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Where the launching code and the cancellation handler meet: launching (test, spawn, store)
// and cancelling (mark, signal) exclude each other, so a child is either never started or is
// seen by the handler.
struct ProcessBox {
    std::mutex lock;
    UniqueFD process;  // pidfd of the launched child
    bool cancelled = false;

    void launch(const fs::path& executable, std::vector<std::string> arguments, std::vector<std::string> environment,
                int outputFD) {
        std::lock_guard guard(lock);
        if (cancelled) throw CancellationError();

        SpawnSetup setup;
        // Output first, then standard input, so whichever number the output file has it survives.
        int result = posix_spawn_file_actions_adddup2(&setup.actions, outputFD, STDOUT_FILENO);
        if (result == 0) result = posix_spawn_file_actions_adddup2(&setup.actions, outputFD, STDERR_FILENO);
        if (result == 0) {
            result = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        // Nothing else reaches the child, whatever this process holds without O_CLOEXEC (locks).
        if (result == 0) result = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
        // The child starts with default signal handling, so SIGTERM ends it unless it traps it.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        if (result == 0) result = posix_spawnattr_setsigmask(&setup.attributes, &none);
        if (result == 0) result = posix_spawnattr_setsigdefault(&setup.attributes, &all);
        if (result == 0) {
            result = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        }

        arguments.insert(arguments.begin(), executable.string());
        auto argv = pointers(arguments);
        auto envp = pointers(environment);
        pid_t pid = -1;
        if (result == 0) {
            result = posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
        }
        if (result != 0) throwFileError(result, "The program " + quoted(executable.string()) + " could not be started");

        // The child is not reaped yet, so its pid cannot have been reused.
        UniqueFD pidfd(openPidfd(pid));
        if (!pidfd) {
            const int error = errno;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            throwFileError(error, "The program " + quoted(executable.string()) + " could not be started");
        }
        process = std::move(pidfd);
    }

    void cancel() noexcept {
        std::lock_guard guard(lock);
        cancelled = true;
        // Signalling through the pidfd can never reach a process that reused the pid.
        if (process) signalPidfd(process.get(), SIGTERM);
    }
};

// How the child ended: its exit code, or the signal number when a signal ended it.
siginfo_t waitForExit(int pidfd) {
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) != 0) {
        if (errno != EINTR) throwFileError(errno, "The child process could not be awaited");
    }
    return info;
}

class ScratchFolder {
public:
    explicit ScratchFolder(fs::path path) : path_(std::move(path)) { createFolder(path_, 0700); }
    ~ScratchFolder() { removeTreeQuietly(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

ProcessRunner::Result ProcessRunner::run(const fs::path& executable, const std::vector<std::string>& arguments,
                                         const std::map<std::string, std::string>& environment,
                                         const CancellationToken& cancel) {
    const ScratchFolder scratch(temporaryDirectory() / ("dorovuzeze-process-" + UUID::random().string()));
    const fs::path outputPath = scratch.path() / "output";
    UniqueFD output(::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!output) throwFileError(errno, "The file " + quoted(outputPath.string()) + " could not be created");
    // Kept above the standard numbers, so the child's redirections never overwrite it.
    if (output.get() <= STDERR_FILENO) {
        UniqueFD moved(::fcntl(output.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!moved) throwFileError(errno, "The file " + quoted(outputPath.string()) + " could not be created");
        output = std::move(moved);
    }

    ProcessBox box;
    siginfo_t ended{};
    {
        // Runs at once when the token is already cancelled, which refuses the launch.
        const CancellationCallback onCancel(cancel, [&box] { box.cancel(); });
        box.launch(executable, arguments, childEnvironment(environment), output.get());
        // Cancellation only signals the child; its exit is awaited in every case.
        ended = waitForExit(box.process.get());
    }
    cancel.check();

    const std::string bytes = readFile(outputPath, {.maxBytes = outputSizeLimit});
    const bool signalled = ended.si_code == CLD_KILLED || ended.si_code == CLD_DUMPED;
    return Result{ended.si_status, Bytes(bytes.begin(), bytes.end()), signalled ? ended.si_status : 0};
}

}  // namespace dorovuzeze
