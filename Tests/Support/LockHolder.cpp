/*
 * Runs a helper process and talks to it over two pipes: its first output line is the answer, and
 * its open standard input keeps it running. The constructor blocks until that line or the end of
 * the output arrives. kill() reaps the helper and clears the pid, so the destructor does not wait
 * for it a second time.
 */
#include "LockHolder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

extern char** environ;

namespace dorovuzeze::test {

LockHolderProcess::LockHolderProcess(const std::filesystem::path& lockFile, bool startChild) {
    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of the helper; the copies made by dup2 lack
    // the flag and survive. If the helper inherited the write end of its own input, it would never
    // see that input close.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string program = LOCK_HOLDER_PATH;
    const std::string path = lockFile.string();
    char option[] = "--start-child";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), startChild ? option : nullptr,
                    nullptr};
    const int result = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    if (result != 0) {
        ::close(out[0]);
        throw std::runtime_error("could not start " + program);
    }
    // A helper that exits without a newline also ends this loop, because the parent's copy of the
    // write end is already closed.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') answer_.push_back(c);
    ::close(out[0]);
    // "locked 123" gives child 123; a plain "locked" has no space and leaves child_ at -1.
    if (answer_.starts_with("locked ")) child_ = static_cast<pid_t>(std::stoi(answer_.substr(7)));
}

void LockHolderProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

LockHolderProcess::~LockHolderProcess() {
    // The helper's child is not ours to reap; killing it is enough.
    if (child_ > 0) ::kill(child_, SIGKILL);
    // Must come before the wait, since the helper exits only once its input closes.
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

}  // namespace dorovuzeze::test
