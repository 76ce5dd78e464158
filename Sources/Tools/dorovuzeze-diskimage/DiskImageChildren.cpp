// Running programs for the tool, and the stop signals that end them.
#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <thread>

#include "DiskImageTool.hpp"
#include "Processes/ProcessRunner.hpp"
#include "System/Cancellation.hpp"
#include "System/Errors.hpp"

namespace dorovuzeze::diskimage {

namespace {

CancellationSource& stopSource() {
    static CancellationSource source;
    return source;
}

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
    return signals;
}

}  // namespace

void fail(std::string message) { throw Failure{std::move(message)}; }

std::string systemReason(int code) { return std::strerror(code); }

const CancellationToken& stopToken() {
    static const CancellationToken token = stopSource().token();
    return token;
}

void installStopHandling() {
    // Blocked here, so every later thread has them blocked too and only the waiter takes them;
    // the runner starts each child with none blocked.
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    (void)stopToken();
    std::thread([signals] {
        int signal = 0;
        while (sigwait(&signals, &signal) != 0) {
        }
        stopSource().cancel();  // the runner sends the running child SIGTERM and waits for it
    }).detach();
}

ProcessRunner::Result runChild(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    return ProcessRunner::run(program, arguments, {}, stopToken());
}

}  // namespace dorovuzeze::diskimage
