// Usage: dorovuzeze-lock-holder <lock file> [--start-child]
// Takes the lock, prints "locked" (or "busy" / "error: <text>") and keeps the lock until its
// standard input closes or it is killed. With --start-child it first starts "/bin/sleep 60" while
// holding the lock and prints "locked <child pid>".
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "System/Errors.hpp"
#include "System/FileLock.hpp"

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) return 2;
    const bool startChild = argc == 3 && std::strcmp(argv[2], "--start-child") == 0;
    try {
        dorovuzeze::RepositoryLock lock(argv[1], dorovuzeze::backupInUseMessage);
        pid_t child = 0;
        if (startChild) {
            char program[] = "/bin/sleep", seconds[] = "60";
            char* childArgv[] = {program, seconds, nullptr};
            if (::posix_spawn(&child, program, nullptr, nullptr, childArgv, environ) != 0) return 3;
            std::printf("locked %d\n", static_cast<int>(child));
        } else {
            std::printf("locked\n");
        }
        std::fflush(stdout);
        char byte;
        while (::read(0, &byte, 1) > 0) {
        }
        return 0;
    } catch (const dorovuzeze::LockBusyError&) {
        std::printf("busy\n");
    } catch (const std::exception& error) {
        std::printf("error: %s\n", error.what());
    }
    return 1;
}
