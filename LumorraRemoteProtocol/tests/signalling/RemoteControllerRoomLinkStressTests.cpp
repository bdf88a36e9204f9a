#include "LumorraRemoteProtocol/signalling/RemoteControllerRoomLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::Runtime;
using lumorra::core::URLError;
using lumorra::core::URLErrorCode;
using lumorra::core::WebSocketRequest;
using lumorra::testing::eventually;
using lumorra::testing::kHangBound;
using lumorra::testing::ManualClock;
using lumorra::protocol::RemoteControllerRoomLink;
using lumorra::protocol::RemoteSignalSocket;
namespace asio = lumorra::core::asio;
using Message = RemoteSignalSocket::Message;

const std::string kRoomReady =
    R"({"type":"roomReady","routingVersion":1,"roomId":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})";

// An in-process room socket: its first frame is pushed by the test (or at resume), later receives
// wait until it is cancelled; sends succeed, pings are answered at once.
class PipeSocket final : public RemoteSignalSocket {
public:
    explicit PipeSocket(bool readyAtResume) : readyAtResume_(readyAtResume) {}

    void resume() override {
        if (readyAtResume_) incoming.send(kRoomReady);
    }
    void cancel(int code, std::optional<std::vector<std::uint8_t>>) override {
        {
            std::scoped_lock lock(mutex_);
            codes_.push_back(code);
        }
        incoming.close(std::make_exception_ptr(URLError(URLErrorCode::cancelled)));
    }
    asio::awaitable<Message> receive() override { return incoming.receive(); }
    asio::awaitable<void> send(Message) override { return sent(); }
    void sendPing(PongHandler handler) override { handler(nullptr); }

    std::vector<int> codes() const {
        std::scoped_lock lock(mutex_);
        return codes_;
    }

    lumorra::core::Mailbox<Message> incoming;

private:
    static asio::awaitable<void> sent() { co_return; }

    const bool readyAtResume_;
    mutable std::mutex mutex_;
    std::vector<int> codes_;
};

// The sockets a link made, shared with the threads of a test.
struct SocketLog {
    std::mutex mutex;
    std::vector<std::shared_ptr<PipeSocket>> sockets;

    std::size_t size() {
        std::scoped_lock lock(mutex);
        return sockets.size();
    }
    std::shared_ptr<PipeSocket> at(std::size_t i) {
        std::scoped_lock lock(mutex);
        return sockets.at(i);
    }
    // Every socket was abandoned with 1001.
    bool allGoingAway() {
        std::scoped_lock lock(mutex);
        for (const auto& socket : sockets) {
            auto codes = socket->codes();
            if (codes.empty()) return false;
            for (int code : codes) {
                if (code != 1001) return false;
            }
        }
        return true;
    }
};

// On a clock that stands still: no warm-up runs out of time and every room stays fresh however slowly
// the machine runs, so only the interleaving varies.
std::shared_ptr<RemoteControllerRoomLink> makeLink(Runtime& runtime, ManualClock& clock, SocketLog& log,
                                                   bool readyAtResume) {
    return std::make_shared<RemoteControllerRoomLink>(
        10s, 0.0, RemoteControllerRoomLink::Now{},
        [&log, readyAtResume](WebSocketRequest) {
            auto socket = std::make_shared<PipeSocket>(readyAtResume);
            std::scoped_lock lock(log.mutex);
            log.sockets.push_back(socket);
            return socket;
        },
        runtime.workers(), clock);
}

RemoteControllerRoomLink::Request opening() {
    return []() -> asio::awaitable<WebSocketRequest> {
        WebSocketRequest request;
        request.url = "wss://control.lumorra.test/api/v1/remote/room-signal?hostId=h1";
        co_return request;
    };
}

void ensure(Runtime& runtime, RemoteControllerRoomLink& link) {
    // On a strand of its own, as the kit's waits expect of a caller on a pool of several threads.
    auto done =
        asio::co_spawn(asio::make_strand(runtime.workers()), link.ensureConnected(opening()), asio::use_future);
    ASSERT_EQ(done.wait_for(kHangBound), std::future_status::ready);
    done.get();
}

// Callers on several threads ask at once while the first frame is held back: one socket, one room.
TEST(RemoteControllerRoomLinkStress, ConcurrentCallersStartOneWarmUp) {
    constexpr int callers = 6;
    ManualClock clock;  // outlives the pool, whose tasks wait on it
    Runtime runtime{4, 0};
    for (int round = 0; round < 30; ++round) {
        SocketLog log;
        auto link = makeLink(runtime, clock, log, false);
        std::atomic<int> calling{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < callers; ++i) {
            threads.emplace_back([&] {
                ++calling;
                ensure(runtime, *link);
                EXPECT_TRUE(link->isReady());
            });
        }
        const auto giveUp = std::chrono::steady_clock::now() + kHangBound;
        while ((calling < callers || log.size() == 0) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        const bool opened = calling == callers && log.size() > 0;
        EXPECT_TRUE(opened) << calling.load() << " of " << callers << " callers came, " << log.size() << " sockets opened";
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (opened) log.at(0)->incoming.send(kRoomReady);
        // Without a socket each caller's own wait gives up at its bound.
        for (auto& thread : threads) thread.join();
        if (!opened) return;
        EXPECT_EQ(log.size(), 1u);
        EXPECT_EQ(link->warmState(), "ready");
        link->disconnect();
        EXPECT_TRUE(log.allGoingAway());
    }
    // The warm-ups' watchdogs and the rooms' heartbeats all end with their links.
    EXPECT_TRUE(eventually([&] { return clock.pendingWaits() == 0; }));
}

// Warm-ups, reservations, takes, releases and every kind of invalidation race on several threads;
// every socket the link made ends up abandoned with 1001 and every caller returns.
TEST(RemoteControllerRoomLinkStress, CallersRaceInvalidations) {
    constexpr int threadsCount = 4;
    constexpr int rounds = 150;
    ManualClock clock;  // outlives the pool, whose tasks wait on it
    Runtime runtime{4, 0};
    SocketLog log;
    auto link = makeLink(runtime, clock, log, true);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadsCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                ensure(runtime, *link);
                auto requestID = "r" + std::to_string(t) + "-" + std::to_string(i);
                auto attempt = lumorra::core::Uuid::random();
                if (link->reserveForCreation(requestID, attempt)) {
                    link->finishReservation(requestID, "s-" + requestID, attempt);
                }
                switch ((t + i) % 5) {
                    case 0: {
                        auto socket = link->takeReadySocket("s-" + requestID, [](const auto& fields) {
                            EXPECT_EQ(fields.count("roomAcquireReason"), 1u);
                        });
                        if (socket) socket->cancel(1000);
                        break;
                    }
                    case 1:
                        link->cancelReservation(requestID, attempt);
                        break;
                    case 2:
                        link->invalidateIdle();
                        break;
                    case 3:
                        link->invalidateIdleForNetworkPathChange("path-" + std::to_string(i % 3));
                        break;
                    default:
                        if (i % 10 == 4) link->disconnect();
                        (void)link->isReady();
                        (void)link->warmFields();
                        break;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // However the race went (even one whose warm-ups were all overtaken before making a socket), the
    // link warms up afresh once it is left alone.
    const std::size_t raced = log.size();
    link->disconnect();
    ensure(runtime, *link);
    EXPECT_TRUE(link->isReady());
    EXPECT_GT(log.size(), raced);
    link->disconnect();
    // A warm-up that the last invalidation overtook may still be finishing.
    EXPECT_TRUE(eventually([&] { return log.allGoingAway(); }));
    link.reset();
    EXPECT_TRUE(eventually([&] { return clock.pendingWaits() == 0; }));
}

}  // namespace
