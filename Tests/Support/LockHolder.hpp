#pragma once
// Another process that holds a lock file, for tests of cross-process locking.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace dorovuzeze::test {

class LockHolderProcess {
public:
    // Starts the helper on `lockFile` and waits for its answer: "locked", "busy" or "error: ...".
    // With `startChild` the helper starts a long-running child of its own while it holds the lock.
    explicit LockHolderProcess(const std::filesystem::path& lockFile, bool startChild = false);
    // Lets the helper release the lock and exit (or kills it if still running).
    ~LockHolderProcess();
    LockHolderProcess(const LockHolderProcess&) = delete;
    LockHolderProcess& operator=(const LockHolderProcess&) = delete;

    const std::string& answer() const { return answer_; }
    bool holdsLock() const { return answer_.starts_with("locked"); }
    // The helper's own child (with `startChild`), killed with the helper object at the latest.
    pid_t childPid() const { return child_; }
    // Ends the helper with SIGKILL, so it never unlocks by itself, and reaps it.
    void kill();

private:
    pid_t pid_ = -1;
    pid_t child_ = -1;
    int input_ = -1;  // the helper's standard input; closing it makes the helper exit
    std::string answer_;
};

}  // namespace dorovuzeze::test
