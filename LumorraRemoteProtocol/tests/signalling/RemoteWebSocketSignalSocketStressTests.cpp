#include "LumorraRemoteProtocol/signalling/RemoteWebSocketSignalSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/LoopbackWebSocketServer.h"
#include "tests/signalling/LoopbackTestSupport.h"

namespace {

using lumorra::core::Runtime;
using lumorra::protocol::RemoteSignalCloseCode;
using lumorra::protocol::RemoteSignalSocket;
using lumorra::protocol::RemoteWebSocketSignalSocket;
namespace asio = lumorra::core::asio;

// Senders, pingers and close-code readers on several threads share one socket whose strand runs on
// a pool of two, while one receive loop takes the echoes.
TEST(RemoteWebSocketSignalSocketStress, ManyThreadsShareOneSocket) {
    constexpr int threads = 4;
    constexpr int perThread = 40;
    lumorra::testing::LoopbackWebSocketServer::Options serverOptions;
    serverOptions.tls = lumorra::testing::serviceTls();
    serverOptions.echo = true;
    lumorra::testing::LoopbackWebSocketServer server(serverOptions);
    lumorra::core::WebSocketClient::Options clientOptions;
    clientOptions.network = lumorra::testing::serviceTrust();
    auto client = std::make_shared<lumorra::core::WebSocketClient>(clientOptions);

    Runtime runtime{2, 0};
    lumorra::core::WebSocketRequest request;
    request.url = server.url(lumorra::testing::kServiceHost, "/room");
    auto socket = std::make_shared<RemoteWebSocketSignalSocket>(client, request, runtime.workers());
    socket->resume();

    auto receiving = asio::co_spawn(
        runtime.workers(),
        [socket]() -> asio::awaitable<int> {
            int received = 0;
            while (received < threads * perThread) {
                co_await socket->receive();
                ++received;
            }
            co_return received;
        },
        asio::use_future);

    std::atomic<int> pongs{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                RemoteSignalSocket::Message message = std::string("m") + std::to_string(t) + "-" + std::to_string(i);
                asio::co_spawn(runtime.workers(), socket->send(std::move(message)), asio::use_future).get();
                socket->sendPing([&](std::exception_ptr e) {
                    if (!e) ++pongs;
                });
                EXPECT_EQ(socket->remoteCloseCode(), std::nullopt);
            }
        });
    }
    for (auto& w : workers) w.join();
    ASSERT_EQ(receiving.wait_for(lumorra::testing::kHangBound), std::future_status::ready);
    EXPECT_EQ(receiving.get(), threads * perThread);
    EXPECT_TRUE(lumorra::testing::eventually([&] { return pongs >= threads * perThread; }));
    EXPECT_EQ(pongs, threads * perThread);
    socket->cancel(RemoteSignalCloseCode::normalClosure);
}

}  // namespace
