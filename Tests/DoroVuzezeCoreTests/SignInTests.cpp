#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FakeBrowser.hpp"
#include "Platform/LoopbackListener.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

TEST(LoopbackListener, ServesEachConnectionWithItsOwnBufferAndRefusesOnceClosed) {
    std::atomic<int> sent{0};
    auto listener = std::make_unique<LoopbackListener>([&](std::string_view received, bool peerFinished) {
        if (received.find("\r\n\r\n") == std::string_view::npos && !peerFinished) {
            return LoopbackListener::Decision::readMore();
        }
        return LoopbackListener::Decision::respond("got " + std::string(received.substr(0, received.find('\r'))),
                                                   [&] { ++sent; });
    });
    std::uint16_t port = listener->port();
    ASSERT_NE(port, 0);

    BrowserConnection idle(port);
    idle.send("first ");
    BrowserConnection other(port);
    other.send("second ");
    other.send("request\r\n\r\n");
    EXPECT_EQ(other.readReply().raw, "got second request");
    idle.send("request\r\n\r\n");
    EXPECT_EQ(idle.readReply().raw, "got first request");
    // The sent callback runs after the reply left, so the browser may read it first.
    for (int i = 0; i < 200 && sent.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sent.load(), 2);

    BrowserConnection open(port);
    listener->close();
    EXPECT_FALSE(open.readReply().answered());
    EXPECT_FALSE(canConnect(port));
}

}  // namespace
