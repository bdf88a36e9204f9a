// A WebSocket connection used from several pool threads at once, against a real loopback server;
// run under ThreadSanitizer by `make test-tsan`.
#include "LumorraCore/net/WebSocketClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/LoopbackWebSocketServer.h"

namespace {

using namespace lumorra::core;
using lumorra::testing::LoopbackWebSocketServer;

constexpr int kSenders = 4;
constexpr int kEach = 50;

asio::awaitable<void> sendAndPing(WebSocketConnection& ws, int sender, std::atomic<int>& pongs) {
    for (int i = 0; i < kEach; ++i) {
        co_await ws.send(std::to_string(sender) + ":" + std::to_string(i));
        ws.ping([&pongs](std::exception_ptr e) {
            if (!e) pongs.fetch_add(1);
        });
    }
}

asio::awaitable<std::set<std::string>> receiveAll(WebSocketConnection& ws) {
    std::set<std::string> seen;
    for (int n = 0; n < kSenders * kEach; ++n) seen.insert(std::get<std::string>(co_await ws.receive()));
    co_return seen;
}

TEST(WebSocketStress, ManyThreadsSendPingAndReceiveOnOneConnection) {
    LoopbackWebSocketServer::Options options;
    options.echo = true;
    LoopbackWebSocketServer server(options);
    Runtime runtime(4, 1);
    WebSocketClient client(WebSocketClient::Options{});
    WebSocketRequest request;
    request.url = server.url("/");
    auto ws = asio::co_spawn(runtime.workers(), client.connect(request), asio::use_future).get();

    std::atomic<int> pongs{0};
    auto received = asio::co_spawn(runtime.workers(), receiveAll(*ws), asio::use_future);
    std::vector<std::future<void>> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.push_back(asio::co_spawn(runtime.workers(), sendAndPing(*ws, s, pongs), asio::use_future));
    }
    for (auto& s : senders) s.get();
    EXPECT_EQ(received.get().size(), static_cast<std::size_t>(kSenders * kEach));
    // Every ping is answered once.
    EXPECT_TRUE(lumorra::testing::eventually([&] { return pongs.load() >= kSenders * kEach; }));
    EXPECT_EQ(pongs.load(), kSenders * kEach);
    ws.reset();  // from the test thread, while the pool runs
}

}  // namespace
