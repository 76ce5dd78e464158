/*
 * Accepts loopback TCP connections, gathers what each one sends and lets a handler decide after
 * each read whether to keep reading, close or answer. The constructor has the port and a wake-up
 * eventfd ready before it starts the thread, and from then on only serve() touches the
 * connections, so they need no lock. A connection goes from receiving to sending to done, never
 * back, and done ones are removed after the round's pointers to them have been used. close() wakes
 * the thread through the eventfd and joins it before releasing the listening socket.
 */
#include "System/LoopbackListener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <vector>

#include "System/Errors.hpp"
#include "System/SocketOwner.hpp"
#include "System/UniqueFD.hpp"

namespace dorovuzeze {

namespace {

constexpr const char* openFailure = "The sign-in callback on 127.0.0.1 could not be opened";

using Clock = std::chrono::steady_clock;

// `received` grows until the handler answers; then `sending` is set and `sent` counts the bytes of
// `outgoing` the kernel has taken. `done` only marks the connection, and serve() removes it later.
struct Connection {
    UniqueFD fd;
    std::string received;
    std::string outgoing;
    std::size_t sent = 0;
    std::function<void()> afterSent;
    bool sending = false;
    bool done = false;
    Clock::time_point lastActive = Clock::now();
};

// Reached after a complete send and after a failed one. Exceptions from the callback stop here,
// since serve() is noexcept and one that escaped would end the process.
void sendOver(Connection& connection) {
    connection.done = true;
    if (auto then = std::move(connection.afterSent)) {
        try {
            then();
        } catch (...) {
        }
    }
}

// Ends a connection without (the rest of) an answer.
void drop(Connection& connection) {
    // Only a connection that is answering holds a callback, and it is still owed its run when the
    // answer is cut short.
    if (connection.sending) sendOver(connection);
    connection.done = true;
}

// Sends what it can without blocking; the connection is done when all is sent or sending fails.
void sendSome(Connection& connection) {
    while (connection.sent < connection.outgoing.size()) {
        // Resumes where the last call stopped: with 4,000 of 10,000 bytes sent, it offers the
        // remaining 6,000 from offset 4,000. Without MSG_NOSIGNAL, a peer that has gone would
        // raise SIGPIPE, which by default ends the process.
        ssize_t n = ::send(connection.fd.get(), connection.outgoing.data() + connection.sent,
                           connection.outgoing.size() - connection.sent, MSG_NOSIGNAL);
        if (n > 0) {
            connection.sent += static_cast<std::size_t>(n);
            connection.lastActive = Clock::now();
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket's buffer is full. `sending` stays set, so serve() polls for POLLOUT and
            // calls this again.
            return;
        } else {
            sendOver(connection);
            return;
        }
    }
    // All sent: tell the peer the answer is complete before closing.
    ::shutdown(connection.fd.get(), SHUT_WR);
    sendOver(connection);
}

// Whether the other end of an accepted connection was opened by this process's user.
bool fromThisUser(int connection) { return loopbackPeerOwner(connection) == ::geteuid(); }

// How long poll may sleep before the first connection's quiet time runs out; -1 for ever.
int pollTimeout(const std::list<Connection>& connections, std::chrono::milliseconds idle) {
    if (connections.empty()) return -1;
    Clock::time_point first = Clock::time_point::max();
    for (const auto& connection : connections) first = std::min(first, connection.lastActive);
    // With an idle limit of 5,000 ms and 3,200 ms of quiet, 1,800 ms are left. Rounding up
    // matters: 0.4 ms cut to 0 would make poll return at once, over and over, until the limit
    // passed. An overdue connection gives 0, and the upper bound keeps the value within an int at
    // the cost of an extra round.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first + idle - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

}  // namespace

// A read size of 0 becomes 1, because recv with an empty buffer returns 0, which serve() takes for
// a peer that has finished.
LoopbackListener::LoopbackListener(Handler handler, std::size_t readSize, LoopbackLimits limits)
    : handler_(std::move(handler)), readSize_(readSize == 0 ? 1 : readSize), limits_(limits) {
    // With a limit of 0, serve() would look for the quietest connection in an empty list and
    // dereference its end.
    if (limits_.connections == 0) limits_.connections = 1;
    socket_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket_) throwFileError(errno, openFailure);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_.get(), SOMAXCONN) != 0) {
        throwFileError(errno, openFailure);
    }
    // Port 0 let the kernel choose, so the actual number has to be read back from the socket.
    socklen_t length = sizeof address;
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throwFileError(errno, openFailure);
    }
    port_ = ntohs(address.sin_port);
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) throwFileError(errno, openFailure);
    // Started last: serve() uses the socket, the eventfd and the limits without locking, and a
    // throw further up leaves no running thread behind.
    thread_ = std::thread([this] { serve(); });
}

LoopbackListener::~LoopbackListener() { close(); }

// A second call finds nothing to join, so the destructor may follow an explicit close. It must not
// be called from the handler or an `afterSent` callback: they run on the listener's thread, which
// cannot join itself.
void LoopbackListener::close() noexcept {
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    // Released only after the join, so the thread never polls a descriptor number that has been
    // closed and perhaps reused.
    socket_.reset();
}

void LoopbackListener::serve() noexcept {
    std::list<Connection> connections;
    std::vector<pollfd> fds;
    std::vector<Connection*> polled;
    std::string chunk(readSize_, '\0');
    bool acceptPaused = false;

    // The handler sees everything received so far, not just the newest chunk. If it throws, that
    // counts as a decision to close.
    auto decide = [&](Connection& connection, bool peerFinished) {
        Decision decision;
        try {
            decision = handler_(connection.received, peerFinished);
        } catch (...) {
            decision = Decision::close();
        }
        switch (decision.action) {
            case Decision::Action::readMore:
                // Nothing more can come once the peer has finished.
                if (peerFinished) connection.done = true;
                break;
            case Decision::Action::close: connection.done = true; break;
            case Decision::Action::respond:
                connection.sending = true;
                connection.outgoing = std::move(decision.response);
                connection.afterSent = std::move(decision.afterSent);
                // Tried at once; only what the socket does not take waits for a POLLOUT round.
                sendSome(connection);
                break;
        }
    };

    for (;;) {
        fds.clear();
        polled.clear();
        fds.push_back({wake_.get(), POLLIN, 0});
        // poll ignores a negative descriptor and reports no events for it. While accepting is
        // paused, connections waiting in the queue therefore cannot wake the loop again and again.
        fds.push_back({acceptPaused ? -1 : socket_.get(), POLLIN, 0});
        for (auto& connection : connections) {
            // Connections start at index 2, so `polled[i]` always belongs to `fds[i + 2]`.
            fds.push_back({connection.fd.get(), static_cast<short>(connection.sending ? POLLOUT : POLLIN), 0});
            polled.push_back(&connection);
        }
        if (::poll(fds.data(), fds.size(), pollTimeout(connections, limits_.idle)) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;

        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (fds[i + 2].revents == 0) continue;
            Connection& connection = *polled[i];
            if (connection.sending) {
                sendSome(connection);
                continue;
            }
            // Also reached on POLLHUP or POLLERR, where recv tells an orderly end from an error.
            // One read per round keeps a busy peer from holding up the others.
            ssize_t n = ::recv(connection.fd.get(), chunk.data(), chunk.size(), 0);
            if (n > 0) {
                connection.lastActive = Clock::now();
                connection.received.append(chunk.data(), static_cast<std::size_t>(n));
                decide(connection, false);
            } else if (n == 0) {
                decide(connection, true);
            } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                connection.done = true;
            }
        }
        const Clock::time_point now = Clock::now();
        for (auto& connection : connections) {
            // Progress in sending renews `lastActive` as reading does, so a slow reader that keeps
            // taking bytes is not cut off.
            if (!connection.done && now - connection.lastActive >= limits_.idle) drop(connection);
        }
        std::size_t before = connections.size();
        connections.remove_if([](const Connection& connection) { return connection.done; });
        // A closed connection frees a descriptor, so accepting may work again.
        if (connections.size() < before) acceptPaused = false;

        // `fds[1]` still holds this round's poll result. If the pause was lifted just now, it
        // shows no events and accepting resumes in the next round.
        if (!acceptPaused && fds[1].revents != 0) {
            // A bounded number per round, so that a stream of new connections never keeps those
            // already open from being read.
            for (int round = 0; round < 256; ++round) {
                int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) {
                    UniqueFD accepted(fd);
                    // Tested before the limit below, so another user's connection never pushes out
                    // one already open.
                    if (!fromThisUser(accepted.get())) continue;
                    if (connections.size() >= limits_.connections) {
                        // The one quiet the longest makes room: a real request is never kept waiting.
                        auto quietest = std::min_element(
                            connections.begin(), connections.end(),
                            [](const Connection& a, const Connection& b) { return a.lastActive < b.lastActive; });
                        drop(*quietest);
                        connections.erase(quietest);
                    }
                    connections.emplace_back().fd = std::move(accepted);
                    continue;
                }
                // ECONNABORTED concerns one peer that left before being accepted; the next in the
                // queue may be fine.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Out of descriptors: wait for a connection to close instead of spinning.
                if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) &&
                    !connections.empty()) {
                    // Set only while connections are open, since the closing of one is what lifts
                    // the pause.
                    acceptPaused = true;
                }
                break;
            }
        }
    }
}

}  // namespace dorovuzeze
