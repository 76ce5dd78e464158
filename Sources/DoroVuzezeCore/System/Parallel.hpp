#pragma once
// Checks over many independent items spread across threads, failing exactly as a loop would.
#include <cstddef>
#include <functional>

namespace dorovuzeze {

// The threads every parallel loop of the process shares: a fixed number sized to the machine,
// started on first use and kept, so that no loop starts threads of its own. Work that mostly
// waits on a disk (flushes) keeps many of them busy at once, so there are more than cores.
unsigned workerThreads();

// Runs `check(i)` for every i in [0, count), on several threads when there are many. If any call
// throws, rethrows what the smallest such i threw, as a loop in order would; calls after an
// earlier failure may be skipped. `check` must be safe to run concurrently.
// Threads take the items `block` at a time. At most `threads` threads run: the caller's and
// workers of the shared pool; 0 means as many as the cores, up to 8. The caller works through the
// items too, so a loop inside a loop never waits for a worker that is not free.
void forEachInParallel(std::size_t count, const std::function<void(std::size_t)>& check, std::size_t block = 2048,
                       unsigned threads = 0);

}  // namespace dorovuzeze
