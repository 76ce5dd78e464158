#pragma once
// Checks over many independent items spread across threads, failing exactly as a loop would.
#include <cstddef>
#include <functional>

namespace dorovuzeze {

// Runs `check(i)` for every i in [0, count), on several threads when there are many. If any call
// throws, rethrows what the smallest such i threw, as a loop in order would; calls after an
// earlier failure may be skipped. `check` must be safe to run concurrently.
// Threads take the items `block` at a time. At most `threads` threads run; 0 means as many as
// the cores, up to 8. Work that mostly waits on a disk (flushes) gains from more.
void forEachInParallel(std::size_t count, const std::function<void(std::size_t)>& check, std::size_t block = 2048,
                       unsigned threads = 0);

}  // namespace dorovuzeze
