#include "LumorraRemoteProtocol/signalling/RemoteSignalRoom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteProtocol/signalling/RemoteHostClaimDelivery.h"
#include "tests/signalling/RoomTestSupport.h"

namespace {

using lumorra::core::Runtime;
using lumorra::core::URLError;
using lumorra::core::URLErrorCode;
using lumorra::protocol::RemoteSignalRoom;
using lumorra::protocol::RemoteSignalSocket;
namespace asio = lumorra::core::asio;
using Message = RemoteSignalSocket::Message;
using lumorra::testing::eventually;
using lumorra::testing::kHangBound;

// An in-process room socket: frames pushed from any thread, sends counted, pings answered at once.
class PipeSocket final : public RemoteSignalSocket {
public:
    void resume() override {}
    void cancel(int, std::optional<std::vector<std::uint8_t>>) override {
        incoming.close(std::make_exception_ptr(URLError(URLErrorCode::cancelled)));
    }
    asio::awaitable<Message> receive() override { return incoming.receive(); }
    asio::awaitable<void> send(Message) override { return countSend(this); }
    void sendPing(PongHandler handler) override { handler(nullptr); }

    static asio::awaitable<void> countSend(PipeSocket* self) {
        ++self->sent;
        co_return;
    }

    lumorra::core::Mailbox<Message> incoming;
    std::atomic<int> sent{0};
};

std::string frame(int n) { return R"({"type":"offer","sessionId":"s1","generation":"g1","n":)" + std::to_string(n) + "}"; }

asio::awaitable<void> session(std::shared_ptr<RemoteSignalSocket> channel, std::atomic<int>& received) {
    co_await channel->send(std::string(R"({"type":"join","sessionId":"s1","generation":"g1"})"));
    for (;;) {
        co_await channel->receive();
        ++received;
        co_await channel->send(std::string(R"({"type":"ack"})"));
    }
}

// The reader delivers, a session receives and sends, other threads read the room's state and
// release or claim, and the owner drops the room while all of that runs.
TEST(RemoteSignalRoomStress, DropWhileReaderSessionAndCallersRun) {
    Runtime runtime{4, 0};
    for (int round = 0; round < 40; ++round) {
        auto socket = std::make_shared<PipeSocket>();
        auto room = std::make_shared<RemoteSignalRoom>(socket, std::string("claim-room"), runtime.workers());
        room->start();
        auto channel = room->acquire();
        ASSERT_NE(channel, nullptr);
        std::atomic<int> received{0};
        std::atomic<bool> ended{false};
        asio::co_spawn(asio::make_strand(runtime.workers()), session(channel, received),
                       [&](std::exception_ptr) { ended = true; });
        std::thread feeder([&] {
            for (int n = 0; n < 100; ++n) socket->incoming.send(frame(n));
        });
        std::thread caller([room, channel] {
            for (int i = 0; i < 200; ++i) {
                (void)room->availability();
                (void)channel->remoteCloseCode();
                if (auto claim = room->prepareHostClaim()) claim->cancel();
                channel->sendPing([](std::exception_ptr) {});
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
        if (round % 2) channel->cancel(1000);
        feeder.join();
        caller.join();
        room.reset();
        EXPECT_TRUE(eventually([&] { return ended.load(); })) << "round " << round;
    }
}

asio::awaitable<int> receiveCount(std::shared_ptr<RemoteSignalSocket> channel, int expected) {
    int received = 0;
    while (received < expected) {
        co_await channel->receive();
        ++received;
    }
    co_return received;
}

// Senders, pingers and state readers on several threads share one channel of a room whose socket is a
// real WebSocket to an echoing loopback server; every echo comes back through the channel, and the
// release still sends its leave. The room's clock stands still, so no heartbeat or bounded leave runs
// out of time however slowly the machine runs.
TEST(RemoteSignalRoomStress, CallersShareAChannelOverARealWebSocket) {
    constexpr int threads = 4;
    constexpr int perThread = 25;  // with the join, well inside the channel's queue of 128
    auto serverOptions = lumorra::testing::serviceServer();
    serverOptions.echo = true;
    lumorra::testing::LoopbackWebSocketServer server(serverOptions);

    lumorra::testing::ManualClock clock;  // outlives the pool, whose tasks wait on it
    Runtime runtime{4, 0};
    lumorra::core::WebSocketRequest request;
    request.url = server.url(lumorra::testing::kServiceHost, "/api/v1/remote-host/room-signal");
    auto socket = std::make_shared<lumorra::protocol::RemoteWebSocketSignalSocket>(lumorra::testing::serviceClient(),
                                                                                   request, runtime.workers());
    socket->resume();
    auto room = std::make_shared<RemoteSignalRoom>(socket, std::nullopt, runtime.workers(), clock);
    room->start();
    auto channel = room->acquire();
    ASSERT_NE(channel, nullptr);
    // Each task on a strand of its own, as the kit's waits expect on a pool of several threads.
    auto strand = [&] { return asio::make_strand(runtime.workers()); };
    Message join = std::string(R"({"type":"join","sessionId":"s1","generation":"g1"})");
    asio::co_spawn(strand(), channel->send(std::move(join)), asio::use_future).get();
    auto receiving = asio::co_spawn(strand(), receiveCount(channel, 1 + threads * perThread), asio::use_future);

    std::atomic<int> pongs{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                Message offer = R"({"type":"offer","sessionId":"x","generation":"y","n":")" + std::to_string(t) + "-" +
                                std::to_string(i) + R"("})";
                asio::co_spawn(strand(), channel->send(std::move(offer)), asio::use_future).get();
                channel->sendPing([&](std::exception_ptr e) {
                    if (!e) ++pongs;
                });
                EXPECT_EQ(room->availability(), "leased");
                EXPECT_EQ(channel->remoteCloseCode(), std::nullopt);
                EXPECT_EQ(room->prepareHostClaim(), nullptr);
            }
        });
    }
    for (auto& w : workers) w.join();
    ASSERT_EQ(receiving.wait_for(kHangBound), std::future_status::ready);
    EXPECT_EQ(receiving.get(), 1 + threads * perThread);
    EXPECT_TRUE(eventually([&] { return pongs >= threads * perThread; }));
    EXPECT_EQ(pongs, threads * perThread);

    channel->cancel(1000);
    auto leaveSent = [&] {
        for (const auto& frame : server.frames()) {
            if (frame.payload.find(R"("leave")") != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually([&] { return leaveSent() && room->availability() == "ready"; }));
    EXPECT_TRUE(leaveSent());
    EXPECT_EQ(room->availability(), "ready");
    EXPECT_TRUE(room->isConnected());

    room.reset();
    EXPECT_TRUE(eventually([&] { return socket->remoteCloseCode().has_value(); }));
    EXPECT_EQ(socket->remoteCloseCode(), 1001);
    // The heartbeat ends with the room.
    EXPECT_TRUE(eventually([&] { return clock.pendingWaits() == 0; }));
}

}  // namespace
