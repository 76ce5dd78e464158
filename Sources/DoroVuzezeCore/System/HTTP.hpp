#pragma once
// HTTP requests with retries, time-outs and cancellation.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "System/Base64.hpp"
#include "System/Cancellation.hpp"

namespace dorovuzeze {

// One request as the caller fills it; HTTP::data sends it unchanged.
struct HTTPRequest {
    std::string url;
    std::optional<std::string> method;  // absent means "GET"
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
    // Idle time-out: the request fails with URLError timedOut after this long without progress.
    std::chrono::duration<double> timeout{60};

    std::string effectiveMethod() const { return method.value_or("GET"); }
};

namespace HTTP {
// Waits between attempts; the default sleeps on the token. Tests pass one that records or
// shortens the waits.
using BackoffSleep = std::function<void(std::chrono::duration<double>, const CancellationToken&)>;

// Sends the request and returns the body of a 2xx answer. GETs are tried up to four times
// after transport failures, 429 and 5xx; every other method is sent once. Unsuccessful
// statuses throw BackupError with a fixed sentence; transport failures throw URLError;
// cancellation throws CancellationError at once, also in the middle of a transfer or a wait.
Bytes data(const HTTPRequest& request, const CancellationToken& cancel);
Bytes data(const HTTPRequest& request, const CancellationToken& cancel, const BackoffSleep& sleep);
}  // namespace HTTP

}  // namespace dorovuzeze
