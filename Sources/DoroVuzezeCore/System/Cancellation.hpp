#pragma once
// Cooperative cancellation passed down every blocking call. Waits wake at once on cancellation.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "System/Errors.hpp"

namespace dorovuzeze {

class CancellationToken {
public:
    CancellationToken() = default;  // never cancelled
    explicit CancellationToken(std::stop_token token) : token_(std::move(token)) {}

    bool isCancelled() const noexcept { return token_.stop_requested(); }
    // Throws CancellationError when cancellation was requested.
    void check() const {
        if (isCancelled()) throw CancellationError();
    }
    const std::stop_token& stopToken() const noexcept { return token_; }

    // Sleeps for the duration or until cancelled; throws CancellationError when cancelled.
    void sleepFor(std::chrono::duration<double> duration) const;

private:
    std::stop_token token_;
};

// Owner side of a token; cancelling wakes every wait of the tokens it handed out.
class CancellationSource {
public:
    CancellationToken token() const { return CancellationToken(source_.get_token()); }
    void cancel() noexcept { source_.request_stop(); }
    bool isCancelled() const noexcept { return source_.stop_requested(); }

private:
    std::stop_source source_;
};

// Runs a callback when the token is cancelled (at once if it already is), for the lifetime of
// this object. Used to wake poll loops and to signal child processes.
class CancellationCallback {
public:
    CancellationCallback(const CancellationToken& token, std::function<void()> callback)
        : callback_(token.stopToken(), Invoker{std::move(callback)}) {}

private:
    struct Invoker {
        std::function<void()> function;
        void operator()() { function(); }
    };
    std::stop_callback<Invoker> callback_;
};

}  // namespace dorovuzeze
