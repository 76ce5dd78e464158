#include "Controller/Async.hpp"

#include <mutex>
#include <vector>

#include <QTimer>

namespace dorovuzeze {

namespace {

// Pools whose work outlived a scope's shutdown wait. Deleting one would wait for that work
// without limit, so they stay for the rest of the process, and stay reachable.
void abandon(QThreadPool* pool) {
    static std::mutex mutex;
    static auto* abandoned = new std::vector<QThreadPool*>;
    std::lock_guard lock(mutex);
    abandoned->push_back(pool);
}

}  // namespace

bool TaskScope::Mailbox::post(std::function<void()> function) {
    std::lock_guard lock(mutex_);
    if (!receiver_) return false;
    QMetaObject::invokeMethod(receiver_, std::move(function), Qt::QueuedConnection);
    return true;
}

void TaskScope::Mailbox::close() {
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
}

TaskScope::TaskScope(int workers, std::chrono::milliseconds shutdownWait)
    : context_(std::make_unique<QObject>()), mailbox_(std::make_shared<Mailbox>(context_.get())),
      pool_(new QThreadPool), shutdownWait_(shutdownWait) {
    pool_->setMaxThreadCount(workers);
}

TaskScope::~TaskScope() { shutdown(); }

void TaskScope::spawn(Task<void> task) {
    if (ended_ || !task.handle()) return;
    tasks_.push_back(std::move(task));
    const auto position = std::prev(tasks_.end());
    position->handle().promise().onFinished = [this, position] { tasks_.erase(position); };
    position->handle().resume();
}

void TaskScope::shutdown() {
    if (ended_) return;
    ended_ = true;
    shutdown_.cancel();
    const bool finished = pool_->waitForDone(static_cast<int>(shutdownWait_.count()));
    mailbox_->close();
    // Deleting the receiver drops every posted resumption and pending timer.
    context_.reset();
    tasks_.clear();
    // Work that outlived the wait holds only shared state; its pool is left to finish it.
    if (finished)
        delete pool_;
    else
        abandon(pool_);
    pool_ = nullptr;
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> resume) {
    QTimer::singleShot(delay, Qt::PreciseTimer, context, [resume] { resume.resume(); });
}

}  // namespace dorovuzeze
