/*
 * Waits on a condition variable tied to the stop token, checking for cancellation before and
 * after.
 */
#include "System/Cancellation.hpp"

namespace dorovuzeze {

void CancellationToken::sleepFor(std::chrono::duration<double> duration) const {
    check();
    if (duration.count() <= 0) return;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    std::stop_token token = token_;
    // The predicate is always false, so spurious wake-ups do not end the wait.
    wake.wait_for(lock, token, std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration),
                  [] { return false; });
    check();
}

}  // namespace dorovuzeze
