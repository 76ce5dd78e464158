#pragma once
// Coroutines of the controller: they run on the GUI thread, send blocking core calls to a worker
// pool and resume on the GUI thread when the work is done. A TaskScope owns the running tasks of
// one object; destroying it cancels them, waits a bounded time for the workers, and then no
// result, timer or continuation ever reaches the object again.
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include "System/Cancellation.hpp"

namespace dorovuzeze {

template <class T = void>
class Task;

namespace asyncDetail {

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
    // Set for a task started by TaskScope::spawn: called once the task has finished.
    std::function<void()> onFinished;

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
            PromiseBase& promise = self.promise();
            if (promise.continuation) return promise.continuation;
            // A spawned task: its scope destroys it now (legal, it is suspended).
            if (auto finished = std::move(promise.onFinished)) finished();
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
};

}  // namespace asyncDetail

// A lazily started coroutine: it runs when awaited (or spawned) and resumes its awaiter when it
// returns. Owning: destroying a Task destroys its frame.
template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = asyncDetail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle handle) : handle_(handle) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool await_ready() const noexcept { return !handle_ || handle_.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() {
        auto& promise = handle_.promise();
        if (promise.error) std::rethrow_exception(promise.error);
        if constexpr (!std::is_void_v<T>) return std::move(*promise.value);
    }

    Handle handle() const noexcept { return handle_; }

private:
    void reset() {
        if (handle_) handle_.destroy();
        handle_ = {};
    }
    Handle handle_;
};

namespace asyncDetail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace asyncDetail

// The running tasks of one owner, the GUI-thread object they resume on and the worker pool they
// send blocking work to.
class TaskScope {
public:
    // `workers`: threads of the private pool; `shutdownWait`: how long destruction waits for
    // blocking work to return before it stops waiting.
    TaskScope(int workers, std::chrono::milliseconds shutdownWait);
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    // Starts the task now; it runs until its first suspension before spawn returns. The scope
    // keeps it until it finishes (or the scope ends). An error that escapes it is dropped.
    void spawn(Task<void> task);
    // Cancels the shutdown token, waits for the pool (bounded) and destroys every task that is
    // still suspended; afterwards nothing resumes. Also run by the destructor.
    void shutdown();

    // Cancelled when the scope shuts down; tasks link their own sources to it.
    CancellationToken shutdownToken() const { return shutdown_.token(); }
    bool isShuttingDown() const { return shutdown_.isCancelled(); }
    std::size_t runningTasks() const { return tasks_.size(); }

    // Runs a copy of `work` on the pool; awaiting gives its result (or rethrows its error) on
    // the GUI thread. `work` must not capture the owner: values and shared pointers only.
    //
    // `work` is a named variable (`auto work = [..] {..}; co_await tasks_.onWorker(work);`):
    // GCC 12 destroys a lambda or a brace-initialised aggregate written as a temporary inside a
    // co_await expression twice, which corrupts the heap as soon as it holds a string, a path or
    // a shared pointer. The same holds for arguments of awaited tasks: `co_await f(Settings{..})`
    // and `co_await f(std::function<..>([..] {..}))` are wrong; a named value, a function's result
    // or a parenthesised constructor call of plain values is fine.
    template <class F>
    auto onWorker(F& work);
    template <class F>
    void onWorker(F&& temporary) = delete;
    // Resumes on the GUI thread after `delay` (a monotonic clock); never fails.
    auto sleep(std::chrono::milliseconds delay);
    // Resumes on the GUI thread on a later turn of its event loop.
    auto yield();

    // The GUI thread's delivery point: a function posted from any thread runs there, unless the
    // scope has ended first, in which case it is dropped.
    class Mailbox {
    public:
        explicit Mailbox(QObject* receiver) : receiver_(receiver) {}
        bool post(std::function<void()> function);
        void close();

    private:
        std::mutex mutex_;
        QObject* receiver_;
    };
    const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }
    QObject* context() const { return context_.get(); }

private:
    std::unique_ptr<QObject> context_;
    std::shared_ptr<Mailbox> mailbox_;
    QThreadPool* pool_;  // not owned once work outlives the shutdown wait (see shutdown())
    std::chrono::milliseconds shutdownWait_;
    CancellationSource shutdown_;
    std::list<Task<void>> tasks_;
    bool ended_ = false;
};

template <class F>
auto TaskScope::onWorker(F& work) {
    using Work = std::remove_const_t<F>;
    using Result = std::invoke_result_t<Work&>;
    struct State {
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
        std::exception_ptr error;
    };
    struct Awaiter {
        QThreadPool* pool;
        std::shared_ptr<Mailbox> mailbox;
        Work work;
        std::shared_ptr<State> state = std::make_shared<State>();

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> resume) {
            pool->start([state = state, mailbox = mailbox, work = std::move(work), resume]() mutable {
                try {
                    if constexpr (std::is_void_v<Result>) {
                        work();
                        state->value.emplace(true);
                    } else {
                        state->value.emplace(work());
                    }
                } catch (...) {
                    state->error = std::current_exception();
                }
                // Dropped when the scope has ended; the frame is destroyed by the scope then.
                mailbox->post([resume] { resume.resume(); });
            });
        }
        Result await_resume() {
            if (state->error) std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<Result>) return std::move(*state->value);
        }
    };
    return Awaiter{pool_, mailbox_, work};
}

struct SleepAwaiter {
    QObject* context;
    std::chrono::milliseconds delay;
    bool await_ready() const noexcept { return false; }
    // A timer owned by the context: deleting the context cancels it.
    void await_suspend(std::coroutine_handle<> resume);
    void await_resume() const noexcept {}
};

inline auto TaskScope::sleep(std::chrono::milliseconds delay) { return SleepAwaiter{context_.get(), delay}; }
inline auto TaskScope::yield() { return SleepAwaiter{context_.get(), std::chrono::milliseconds(0)}; }

}  // namespace dorovuzeze
