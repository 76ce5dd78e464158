#pragma once
// The fake Google server in a child process of its own, so that what it spends answering does
// not count as the measured process's. Make it before this process starts any thread (fork).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "FakeGoogleServer.hpp"
#include "Google/GoogleEndpoints.hpp"

namespace dorovuzeze::benchmark {

class FakeServerChild {
public:
    // `fill` gives the child's server its state (Drive items, accounts) before it answers.
    explicit FakeServerChild(const std::function<void(test::FakeGoogleServer&)>& fill, bool keepAlive = false) {
        int portPipe[2];
        int stopPipe[2];
        if (::pipe(portPipe) != 0 || ::pipe(stopPipe) != 0) throw std::runtime_error("pipe failed");
        child_ = ::fork();
        if (child_ == 0) {
            ::close(portPipe[0]);
            ::close(stopPipe[1]);
            test::FakeGoogleServer server(keepAlive);
            fill(server);
            const int port = server.port();
            (void)!::write(portPipe[1], &port, sizeof port);
            char byte;
            (void)!::read(stopPipe[0], &byte, 1);  // returns when the parent closes its end
            std::_Exit(0);
        }
        ::close(portPipe[1]);
        ::close(stopPipe[0]);
        stop_ = stopPipe[1];
        if (::read(portPipe[0], &port_, sizeof port_) != sizeof port_) throw std::runtime_error("no server");
        ::close(portPipe[0]);
    }
    ~FakeServerChild() {
        ::close(stop_);
        ::waitpid(child_, nullptr, 0);
    }
    FakeServerChild(const FakeServerChild&) = delete;
    FakeServerChild& operator=(const FakeServerChild&) = delete;

    int port() const { return port_; }
    GoogleEndpoints endpoints() const { return GoogleEndpoints::at("http://127.0.0.1:" + std::to_string(port_)); }

private:
    pid_t child_ = -1;
    int stop_ = -1;
    int port_ = 0;
};

}  // namespace dorovuzeze::benchmark
