#pragma once
// A TCP listener on 127.0.0.1 with a port the system chooses. One thread serves every connection
// at once with poll, each with its own buffer, so an idle connection never holds up another.
// Closing the listener closes the port and every open connection at once.
//
// Every user of the computer can reach a loopback port: a connection whose other end belongs to
// another user is closed unanswered as soon as it is accepted. A connection that stays quiet too
// long is closed, and when too many are open the one quiet the longest makes room, so a flood of
// idle connections never keeps a real request waiting.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "System/UniqueFD.hpp"

namespace dorovuzeze {

struct LoopbackLimits {
    std::chrono::milliseconds idle{5'000};  // a connection that sends nothing for this long is closed
    std::size_t connections = 64;           // open at once
};

class LoopbackListener {
public:
    // What to do with a connection once new bytes have arrived.
    struct Decision {
        enum class Action { readMore, close, respond };
        Action action = Action::readMore;
        std::string response;             // sent as one message; the connection is closed afterwards
        std::function<void()> afterSent;  // run on the listener's thread once the send is over, sent or not

        static Decision readMore() { return {}; }
        static Decision close() { return {Action::close, {}, {}}; }
        static Decision respond(std::string bytes, std::function<void()> afterSent = {}) {
            return {Action::respond, std::move(bytes), std::move(afterSent)};
        }
    };
    // Called on the listener's thread with everything the connection has sent so far;
    // `peerFinished` tells that the peer will send nothing more. A read error closes the
    // connection without calling the handler.
    using Handler = std::function<Decision(std::string_view received, bool peerFinished)>;

    // Binds and starts serving; throws FileError when the socket cannot be opened.
    // Each read takes at most `readSize` bytes.
    explicit LoopbackListener(Handler handler, std::size_t readSize = 16384, LoopbackLimits limits = {});
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const { return port_; }
    // Stops serving and closes everything; once it returns, the port refuses connections.
    void close() noexcept;

private:
    void serve() noexcept;

    Handler handler_;
    std::size_t readSize_;
    LoopbackLimits limits_;
    UniqueFD socket_;
    UniqueFD wake_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace dorovuzeze
