#include "System/Parallel.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace dorovuzeze {

namespace {

// The shared workers. Never destroyed: a worker may still be waiting for work when the process
// ends. A child forked while they run has none of them; it starts its own on first use.
class WorkerPool {
public:
    static WorkerPool& shared() {
        static WorkerPool* const pool = [] {
            instance_ = new WorkerPool();
            ::pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild);
            return instance_;
        }();
        return *pool;
    }

    unsigned size() const { return size_; }

    // Queues a job for the next free worker, starting the workers first when none run yet.
    void post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        while (started_ < size_) {
            try {
                std::thread([this] { work(); }).detach();
            } catch (const std::system_error&) {
                break;  // no thread to spare now: the callers do the work themselves
            }
            ++started_;
        }
        wake_.notify_one();
    }

private:
    WorkerPool() : size_(std::max(32u, 2 * std::max(1u, std::thread::hardware_concurrency()))) {}

    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    static void beforeFork() { instance_->mutex_.lock(); }
    static void afterForkInParent() { instance_->mutex_.unlock(); }
    static void afterForkInChild() {
        // The workers waiting in the parent do not exist here.
        instance_->jobs_.clear();
        instance_->started_ = 0;
        new (&instance_->wake_) std::condition_variable();
        instance_->mutex_.unlock();
    }

    static inline WorkerPool* instance_ = nullptr;
    const unsigned size_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    unsigned started_ = 0;
};

// One loop's progress, shared with the workers that help: a worker that starts after every block
// was taken only looks at this and never at the caller's `check`, which may be gone by then.
struct Loop {
    const std::function<void(std::size_t)>* check = nullptr;
    std::size_t count = 0;
    std::size_t block = 0;
    std::size_t blocks = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> firstFailure{0};
    std::mutex mutex;
    std::condition_variable helpersDone;
    std::size_t helping = 0;  // workers inside the loop's blocks
    std::exception_ptr error;

    // Takes blocks until none is left.
    void work() {
        for (;;) {
            const std::size_t taken = next.fetch_add(1);
            if (taken >= blocks) return;
            const std::size_t start = taken * block;
            const std::size_t end = std::min(count, start + block);
            for (std::size_t i = start; i < end && i < firstFailure.load(); ++i) {
                try {
                    (*check)(i);
                } catch (...) {
                    std::lock_guard guard(mutex);
                    if (i < firstFailure.load()) {
                        firstFailure.store(i);
                        error = std::current_exception();
                    }
                    break;
                }
            }
        }
    }

    void help() {
        {
            std::lock_guard guard(mutex);
            if (next.load() >= blocks) return;
            ++helping;
        }
        work();
        std::lock_guard guard(mutex);
        if (--helping == 0) helpersDone.notify_all();
    }
};

}  // namespace

unsigned workerThreads() { return WorkerPool::shared().size(); }

void forEachInParallel(std::size_t count, const std::function<void(std::size_t)>& check, std::size_t block,
                       unsigned maxThreads) {
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    if (maxThreads == 0) maxThreads = std::min(hardware, 8u);
    const std::size_t blocks = (count + block - 1) / block;
    const std::size_t threads =
        std::min<std::size_t>({blocks, maxThreads, std::size_t{WorkerPool::shared().size()} + 1});
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) check(i);
        return;
    }
    auto loop = std::make_shared<Loop>();
    loop->check = &check;
    loop->count = count;
    loop->block = block;
    loop->blocks = blocks;
    loop->firstFailure = count;
    WorkerPool& pool = WorkerPool::shared();
    for (std::size_t t = 1; t < threads; ++t) pool.post([loop] { loop->help(); });
    loop->work();
    {
        std::unique_lock lock(loop->mutex);
        // Every block is taken: only workers inside one are waited for, never one still queued.
        loop->helpersDone.wait(lock, [&] { return loop->helping == 0; });
    }
    if (loop->error) std::rethrow_exception(loop->error);
}

}  // namespace dorovuzeze
