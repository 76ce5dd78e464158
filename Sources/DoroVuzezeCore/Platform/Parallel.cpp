/*
 * Runs a check over the indexes below `count`, in blocks that threads claim from a shared counter,
 * with the caller working as one of them. After a failure lower indexes are still checked and
 * higher ones given up, so the exception rethrown is that of the lowest failing index, as in a
 * serial run.
 */
#include "Platform/Parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace dorovuzeze {

void forEachInParallel(std::size_t count, const std::function<void(std::size_t)>& check, std::size_t block,
                       unsigned maxThreads) {
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    if (maxThreads == 0) maxThreads = std::min(hardware, 8u);
    // Rounded up: 2500 items in blocks of 1024 give 3 blocks. `block` must not be 0.
    const std::size_t blocks = (count + block - 1) / block;
    const std::size_t threads = std::min<std::size_t>(blocks, maxThreads);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) check(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> firstFailure{count};
    std::mutex mutex;
    std::exception_ptr error;
    auto work = [&] {
        for (;;) {
            const std::size_t start = next.fetch_add(1) * block;
            if (start >= count) return;
            const std::size_t end = std::min(count, start + block);
            for (std::size_t i = start; i < end && i < firstFailure.load(); ++i) {
                try {
                    check(i);
                } catch (...) {
                    std::lock_guard guard(mutex);
                    // Compared again under the lock, as another thread may have recorded a lower
                    // index meanwhile.
                    if (i < firstFailure.load()) {
                        firstFailure.store(i);
                        error = std::current_exception();
                    }
                    break;
                }
            }
        }
    };
    {
        // Leaving this scope joins the threads, so `error` is final when it is read below.
        std::vector<std::jthread> pool;
        pool.reserve(threads - 1);
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace dorovuzeze
