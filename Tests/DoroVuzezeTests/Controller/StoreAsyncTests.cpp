// The controller's coroutines: work on the pool resumes on the GUI thread, errors come back to
// the awaiter, and ending a scope cancels its tasks so that nothing resumes afterwards.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "AppTestSupport.hpp"
#include "Controller/Async.hpp"
#include "Controller/LinkedCancellation.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::test;
using namespace std::chrono_literals;

namespace {

// The pool thread writes through the caller's reference, so the QThread pointer must outlive the
// task. It is read only after the await has finished, so the two threads never touch it at once.
Task<int> doubled(TaskScope& scope, int value, QThread*& workerThread) {
    auto work = [value, &workerThread] {
        workerThread = QThread::currentThread();
        return value * 2;
    };
    const int result = co_await scope.onWorker(work);
    co_return result;
}

Task<void> collect(TaskScope& scope, std::vector<std::string>& log, QThread*& workerThread, QThread*& resumedOn) {
    log.push_back("start");
    // Awaiting a nested task hands back its value: 21 goes in, 42 comes out and is logged as
    // "value 42".
    const int value = co_await doubled(scope, 21, workerThread);
    resumedOn = QThread::currentThread();
    log.push_back("value " + std::to_string(value));
    try {
        // The throw happens on a pool thread, yet the error leaves the co_await below as a
        // BackupError, so an ordinary catch around the await is enough.
        auto failing = []() -> int { throw BackupError("The disk is gone."); };
        co_await scope.onWorker(failing);
    } catch (const BackupError& error) {
        log.push_back(error.message());
    }
    co_await scope.sleep(5ms);
    log.push_back("slept");
}

}  // namespace

TEST(StoreAsync, WorkRunsOnThePoolAndResumesOnTheGuiThreadWithItsResultOrError) {
    TaskScope scope(8, 5s);
    std::vector<std::string> log;
    QThread* worker = nullptr;
    QThread* resumed = nullptr;

    scope.spawn(collect(scope, log, worker, resumed));
    EXPECT_EQ(log, std::vector<std::string>{"start"});  // runs until its first suspension
    // The coroutine resumes on this very thread, so the wait has to keep events running; a plain
    // sleep would leave the task suspended.
    ASSERT_TRUE(waitUntil([&] { return scope.runningTasks() == 0; }));

    EXPECT_EQ(log, (std::vector<std::string>{"start", "value 42", "The disk is gone.", "slept"}));
    EXPECT_NE(worker, QThread::currentThread());
    EXPECT_EQ(resumed, QThread::currentThread());
}

TEST(StoreAsync, EndingTheScopeCancelsItsWorkAndNothingResumesAfterwards) {
    // The flags are shared, not locals held by reference, because a job may still write to them
    // after the scope and its coroutines are gone.
    auto resumedAfterEnd = std::make_shared<std::atomic<int>>(0);
    auto sawCancellation = std::make_shared<std::atomic<bool>>(false);
    auto finishedLate = std::make_shared<std::atomic<bool>>(false);
    {
        auto scope = std::make_unique<TaskScope>(8, 200ms);
        const CancellationToken token = scope->shutdownToken();
        // Work that notices the shutdown, work that outlives the wait, and a pending timer.
        scope->spawn([](TaskScope& s, CancellationToken token, auto saw, auto resumed) -> Task<void> {
            auto waitForShutdown = [token, saw] {
                while (!token.isCancelled()) std::this_thread::sleep_for(1ms);
                saw->store(true);
            };
            co_await s.onWorker(waitForShutdown);
            ++*resumed;
        }(*scope, token, sawCancellation, resumedAfterEnd));
        // The lambda captures nothing and takes its state as parameters: those are copied into the
        // coroutine frame, while captures would die with the temporary closure at the end of this
        // statement.
        scope->spawn([](TaskScope& s, auto late, auto resumed) -> Task<void> {
            auto outlive = [late] {
                std::this_thread::sleep_for(600ms);
                late->store(true);
            };
            co_await s.onWorker(outlive);
            ++*resumed;
        }(*scope, finishedLate, resumedAfterEnd));
        scope->spawn([](TaskScope& s, auto resumed) -> Task<void> {
            co_await s.sleep(50ms);
            ++*resumed;
        }(*scope, resumedAfterEnd));
        // None can have finished yet: one waits for the shutdown, and the others need this thread
        // to resume.
        EXPECT_EQ(scope->runningTasks(), 3u);
    }
    // Checked without another wait, so leaving the block must itself have waited for the job that
    // noticed the shutdown.
    EXPECT_TRUE(sawCancellation->load());
    ASSERT_TRUE(waitUntil([&] { return finishedLate->load(); }, 5s));
    QCoreApplication::processEvents();
    waitUntil([] { return false; }, 100ms);  // let anything that wrongly posted arrive
    EXPECT_EQ(resumedAfterEnd->load(), 0);
}

TEST(StoreAsync, ALinkedCancellationFollowsItsParent) {
    CancellationSource parent;
    LinkedCancellation child(parent.token());
    LinkedCancellation sibling(parent.token());
    // Cancellation travels downwards only: a cancelled child leaves its parent and its sibling
    // running.
    child.cancel();
    EXPECT_TRUE(child.isCancelled());
    EXPECT_FALSE(sibling.isCancelled());
    EXPECT_FALSE(parent.isCancelled());
    parent.cancel();
    EXPECT_TRUE(sibling.token().isCancelled());
}
