#include "LumorraRemoteProtocol/signalling/RemoteControllerRoomLink.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "signalling/EndpointUrl.h"
#include "tests/signalling/RoomTestSupport.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::Uuid;
using lumorra::core::WebSocketRequest;
using lumorra::protocol::RemoteControllerRoomLink;
using lumorra::protocol::RemoteSignalSocket;
using lumorra::protocol::RemoteWebSocketSignalSocket;
using lumorra::testing::LoopbackWebSocketServer;
using lumorra::testing::TestTask;
namespace asio = lumorra::core::asio;
using Message = RemoteSignalSocket::Message;
using Fields = RemoteControllerRoomLink::Fields;

const std::string kRoomId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const std::string kRoomReady = nlohmann::json{{"type", "roomReady"}, {"routingVersion", 1}, {"roomId", kRoomId}}.dump();
constexpr auto kTimeout = 10s;
constexpr double kBackoffSeconds = 10;

// The room's WebSocket as the link sees it: the real socket, with the close codes it was cancelled
// with and a hook that runs as each frame is handed over.
class LinkSocket final : public RemoteSignalSocket {
public:
    explicit LinkSocket(std::shared_ptr<RemoteWebSocketSignalSocket> inner) : inner(std::move(inner)) {}

    std::optional<int> remoteCloseCode() const override { return inner->remoteCloseCode(); }
    void resume() override { inner->resume(); }
    void cancel(int code, std::optional<std::vector<std::uint8_t>> reason) override {
        codes.push_back(code);
        inner->cancel(code, std::move(reason));
    }
    asio::awaitable<Message> receive() override { return receiveOn(this); }
    asio::awaitable<void> send(Message message) override { return inner->send(std::move(message)); }
    void sendPing(PongHandler handler) override { inner->sendPing(std::move(handler)); }

    static asio::awaitable<Message> receiveOn(LinkSocket* self) {
        auto message = co_await self->inner->receive();
        if (self->onReceived) self->onReceived();
        co_return message;
    }

    const std::shared_ptr<RemoteWebSocketSignalSocket> inner;
    // Touched on the test thread only: the runtime has no pool threads.
    std::vector<int> codes;
    std::function<void()> onReceived;
};

class RemoteControllerRoomLinkTest : public ::testing::Test {
protected:
    void TearDown() override {
        link_->disconnect();
        // Lets every opened socket finish its close, so that nothing is left parked in it.
        pump([&] {
            for (const auto& socket : sockets_) {
                if (socket->inner->responseStatus() == 101 && !socket->inner->remoteCloseCode()) return false;
            }
            return true;
        });
    }

    std::shared_ptr<RemoteControllerRoomLink> makeLink() {
        return std::make_shared<RemoteControllerRoomLink>(
            kTimeout, kBackoffSeconds, RemoteControllerRoomLink::Now{},
            [this](WebSocketRequest request) {
                auto socket = std::make_shared<LinkSocket>(std::make_shared<RemoteWebSocketSignalSocket>(
                    lumorra::testing::serviceClient(), std::move(request), runtime_.workers()));
                sockets_.push_back(socket);
                if (onSocket_) onSocket_(*socket);
                return socket;
            },
            runtime_.workers(), clock_);
    }

    // The room's opening request at `path`, after waiting `delay` on the test clock.
    RemoteControllerRoomLink::Request request(std::string path = "/api/v1/remote/room-signal",
                                              lumorra::core::Duration delay = 0s) {
        return [this, url = server_.url(lumorra::testing::kServiceHost, path), delay]() -> asio::awaitable<WebSocketRequest> {
            if (delay > 0s) co_await lumorra::core::sleep(clock_, delay);
            WebSocketRequest opening;
            opening.url = url;
            co_return opening;
        };
    }

    RemoteControllerRoomLink::Request failingRequest() {
        return []() -> asio::awaitable<WebSocketRequest> {
            throw lumorra::core::URLError(lumorra::core::URLErrorCode::userAuthenticationRequired);
            co_return WebSocketRequest{};
        };
    }

    TestTask<> ensure(RemoteControllerRoomLink::Request opening) {
        return TestTask<>(runtime_.workers(), link_->ensureConnected(std::move(opening)));
    }

    void pump(const std::function<bool()>& done) { lumorra::testing::pumpUntil(runtime_, clock_, done); }

    // Once the n-th opening request has reached the server, answers it with `firstFrame`.
    void answerOpening(std::size_t n, const std::string& firstFrame = kRoomReady) {
        pump([&] { return server_.handshakes().size() >= n; });
        server_.sendText(firstFrame);
    }

    // A warm-up that ends with a ready room.
    void warm() {
        auto task = ensure(request());
        answerOpening(server_.handshakes().size() + 1);
        pump([&] { return task.done(); });
        ASSERT_TRUE(link_->isReady());
    }

    // Whether ensureConnected returns without a warm-up (a room is connected or a back-off holds).
    bool returnsAtOnce() {
        auto before = sockets_.size();
        auto task = ensure(request());
        clock_.runUntilIdle();
        bool atOnce = task.done() && sockets_.size() == before;
        if (!task.done()) link_->disconnect();
        pump([&] { return task.done(); });
        return atOnce;
    }

    void expectGoingAway(const LinkSocket& socket) {
        EXPECT_FALSE(socket.codes.empty());
        for (int code : socket.codes) EXPECT_EQ(code, 1001);
    }

    std::optional<Fields> observed(const std::optional<std::string>& sessionID,
                                   std::shared_ptr<RemoteSignalSocket>* socket = nullptr) {
        std::optional<Fields> fields;
        auto taken = link_->takeReadySocket(sessionID, [&](const Fields& f) { fields = f; });
        if (socket) *socket = taken;
        return fields;
    }

    lumorra::core::Runtime runtime_{0, 0};
    lumorra::testing::ManualClock clock_{runtime_};
    LoopbackWebSocketServer server_{lumorra::testing::serviceServer()};
    std::vector<std::shared_ptr<LinkSocket>> sockets_;
    std::function<void(LinkSocket&)> onSocket_;
    std::shared_ptr<RemoteControllerRoomLink> link_ = makeLink();
};

TEST_F(RemoteControllerRoomLinkTest, ConcurrentCallersShareOneWarmUp) {
    EXPECT_EQ(link_->warmState(), "idle");
    std::vector<TestTask<>> callers;
    for (int i = 0; i < 3; ++i) callers.push_back(ensure(request("/api/v1/remote/room-signal", 1500ms)));
    clock_.runUntilIdle();
    EXPECT_EQ(link_->warmState(), "warming");
    EXPECT_EQ(observed(std::nullopt)->at("roomAcquireReason"), "warming");
    clock_.advance(1500ms);
    answerOpening(1);
    pump([&] { return callers[0].done() && callers[1].done() && callers[2].done(); });
    EXPECT_EQ(sockets_.size(), 1u);
    EXPECT_EQ(server_.handshakes().size(), 1u);
    EXPECT_TRUE(link_->isReady());
    EXPECT_EQ(link_->warmState(), "ready");
    EXPECT_EQ(link_->warmFields(), (Fields{{"roomCredentialMs", "1500.0"}, {"roomHandshakeMs", "0.0"},
                                           {"roomWarmMs", "1500.0"}}));
    // A connected room needs no warm-up.
    EXPECT_TRUE(returnsAtOnce());
    EXPECT_EQ(link_->reserveForCreation("r1", std::nullopt), kRoomId);
}

TEST_F(RemoteControllerRoomLinkTest, RoutingQueryItemFollowsTheExistingOnes) {
    struct Row {
        std::string path;
        std::string target;
    };
    const Row rows[] = {
        {"/api/v1/remote/room-signal?hostId=h1&token=a%20b", "/api/v1/remote/room-signal?hostId=h1&token=a%20b&routing=1"},
        {"/api/v1/remote/room-signal", "/api/v1/remote/room-signal?routing=1"},
    };
    for (const auto& row : rows) {
        auto task = ensure(request(row.path));
        answerOpening(server_.handshakes().size() + 1);
        pump([&] { return task.done(); });
        EXPECT_EQ(server_.handshakes().back().target, row.target);
        link_->disconnect();
    }
    using lumorra::protocol::detail::appendingQueryItem;
    EXPECT_EQ(appendingQueryItem("wss://h/p?", "routing", "1"), "wss://h/p?routing=1");
    EXPECT_EQ(appendingQueryItem("wss://h/p?a=1#f", "routing", "1"), "wss://h/p?a=1&routing=1#f");
    EXPECT_EQ(appendingQueryItem("wss://[::1/p", "routing", "1"), "wss://[::1/p");
}

TEST_F(RemoteControllerRoomLinkTest, FailedWarmUpBacksOffAndLeavesNoRoom) {
    enum class Cause { request, noRouting, closedFirst };
    for (auto cause : {Cause::request, Cause::noRouting, Cause::closedFirst}) {
        SCOPED_TRACE(static_cast<int>(cause));
        link_ = makeLink();
        auto before = sockets_.size();
        auto task = ensure(cause == Cause::request ? failingRequest() : request());
        if (cause == Cause::noRouting) {
            answerOpening(server_.handshakes().size() + 1, R"({"type":"roomReady","routingVersion":2})");
        } else if (cause == Cause::closedFirst) {
            pump([&] { return sockets_.size() > before && sockets_.back()->inner->responseStatus() == 101; });
            server_.close(4000);
        }
        pump([&] { return task.done(); });
        EXPECT_EQ(link_->warmState(), "failed");
        EXPECT_FALSE(link_->isReady());
        EXPECT_EQ(link_->reserveForCreation("r1", std::nullopt), std::nullopt);
        if (cause != Cause::request) expectGoingAway(*sockets_.back());

        // Within the back-off nothing starts; once it has passed a warm-up runs again.
        clock_.advance(9s);
        EXPECT_TRUE(returnsAtOnce());
        EXPECT_EQ(link_->warmState(), "failed");
        clock_.advance(1s);
        warm();
    }
}

TEST_F(RemoteControllerRoomLinkTest, ClosedLinkWarmsAgainAtOnce) {
    warm();
    link_->disconnect();
    EXPECT_EQ(link_->warmState(), "closed");
    EXPECT_FALSE(link_->isReady());
    expectGoingAway(*sockets_.back());
    warm();
    EXPECT_EQ(sockets_.size(), 2u);
}

TEST_F(RemoteControllerRoomLinkTest, WatchdogTimesOutAStalledWarmUpOnly) {
    auto stalled = ensure(request("/api/v1/remote/room-signal", 1h));
    clock_.advance(kTimeout - 1ms);
    EXPECT_FALSE(stalled.done());
    clock_.advance(1ms);
    pump([&] { return stalled.done(); });
    EXPECT_EQ(link_->warmState(), "timedOut");
    EXPECT_TRUE(returnsAtOnce());

    // A warm-up that ended cancels its watchdog: only the room's heartbeat waits on the clock.
    clock_.advance(std::chrono::seconds(static_cast<int>(kBackoffSeconds)));
    warm();
    clock_.runUntilIdle();
    EXPECT_EQ(clock_.pendingWaits(), 1u);
    clock_.advance(kTimeout);
    EXPECT_EQ(link_->warmState(), "ready");
    EXPECT_TRUE(link_->isReady());
}

// An invalidation that lands while the warm-up goes on leaves its results without effect.
TEST_F(RemoteControllerRoomLinkTest, ResultsOfAStaleEpochAreDiscarded) {
    enum class When { socketCreated, firstFrame };
    for (auto when : {When::socketCreated, When::firstFrame}) {
        SCOPED_TRACE(static_cast<int>(when));
        link_ = makeLink();
        onSocket_ = [&](LinkSocket& socket) {
            if (when == When::socketCreated) {
                link_->disconnect();
            } else {
                socket.onReceived = [&] { link_->disconnect(); };
            }
        };
        auto handshakes = server_.handshakes().size();
        auto task = ensure(request());
        if (when == When::firstFrame) answerOpening(handshakes + 1);
        pump([&] { return task.done(); });
        clock_.runUntilIdle();
        onSocket_ = nullptr;
        EXPECT_EQ(link_->warmState(), "closed");
        EXPECT_FALSE(link_->isReady());
        EXPECT_EQ(link_->warmFields().count("roomWarmMs"), 0u);
        EXPECT_EQ(link_->reserveForCreation("r1", std::nullopt), std::nullopt);
        expectGoingAway(*sockets_.back());
        if (when == When::socketCreated) {
            EXPECT_EQ(server_.handshakes().size(), handshakes);
        }
        EXPECT_EQ(observed(std::nullopt)->at("roomAcquireReason"), "unavailable");
    }
}

TEST_F(RemoteControllerRoomLinkTest, ReservationCarriesTheChannelToItsSession) {
    warm();
    auto first = Uuid::random();
    auto second = Uuid::random();
    EXPECT_EQ(link_->reserveForCreation("r1", first), kRoomId);
    EXPECT_EQ(link_->reserveForCreation("r1", second), kRoomId);  // the same channel, the later attempt
    link_->finishReservation("r1", "s1", first);                  // not the current attempt
    EXPECT_EQ(observed(std::string("s1")), std::nullopt);
    EXPECT_EQ(link_->reserveForCreation("r1", first), kRoomId);
    link_->invalidateIdle();  // with a reservation the link counts as idle
    EXPECT_EQ(link_->warmState(), "closed");

    warm();
    EXPECT_EQ(link_->reserveForCreation("r1", first), kRoomId);
    link_->finishReservation("r1", "s1", first);
    std::shared_ptr<RemoteSignalSocket> channel;
    auto fields = observed(std::string("s1"), &channel);
    ASSERT_TRUE(fields);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(fields->at("roomAcquireReason"), "acquired");
    EXPECT_EQ(fields->at("roomWarmState"), "ready");
    EXPECT_EQ(fields->count("roomWarmAgeMs"), 1u);
    EXPECT_EQ(link_->warmFields().count("roomAcquireReason"), 0u);
    // The session's channel is leased: an idle invalidation leaves it, and no second lease goes out.
    link_->invalidateIdle();
    EXPECT_EQ(link_->warmState(), "ready");
    EXPECT_EQ(observed(std::nullopt)->at("roomAcquireReason"), "leased");
    channel->cancel(1000);
    EXPECT_EQ(observed(std::nullopt)->at("roomAcquireReason"), "acquired");
}

TEST_F(RemoteControllerRoomLinkTest, MismatchedCallsDropOrKeepTheReservation) {
    warm();
    EXPECT_EQ(link_->reserveForCreation("r1", std::nullopt), kRoomId);
    link_->finishReservation("r1", "s1", std::nullopt);
    EXPECT_EQ(observed(std::string("s2")), std::nullopt);  // dropped, and observe not called
    // The dropped channel was released: the room leases again.
    EXPECT_EQ(link_->reserveForCreation("r2", std::nullopt), kRoomId);
    link_->cancelReservation("r2", Uuid::random());  // another attempt: kept
    link_->finishReservation("r2", "s2", std::nullopt);
    std::shared_ptr<RemoteSignalSocket> channel;
    EXPECT_EQ(observed(std::string("s2"), &channel)->at("roomAcquireReason"), "acquired");
    ASSERT_NE(channel, nullptr);
    channel->cancel(1000);

    EXPECT_EQ(link_->reserveForCreation("r3", std::nullopt), kRoomId);
    link_->cancelReservation("r3", std::nullopt);
    EXPECT_EQ(observed(std::nullopt, &channel)->at("roomAcquireReason"), "acquired");
    channel->cancel(1000);

    // Another request replaces the reservation.
    EXPECT_EQ(link_->reserveForCreation("r4", std::nullopt), kRoomId);
    EXPECT_EQ(link_->reserveForCreation("r5", std::nullopt), kRoomId);
    link_->finishReservation("r4", "s4", std::nullopt);
    EXPECT_EQ(observed(std::string("s4")), std::nullopt);
}

TEST_F(RemoteControllerRoomLinkTest, NetworkPathChangeClosesAnIdleLink) {
    warm();
    link_->invalidateIdleForNetworkPathChange("wifi-1");
    link_->invalidateIdleForNetworkPathChange("wifi-1");
    EXPECT_EQ(link_->warmState(), "ready");
    link_->invalidateIdleForNetworkPathChange("cell-1");
    EXPECT_EQ(link_->warmState(), "closed");
    EXPECT_FALSE(link_->isReady());
    // With the room leased to a session the change leaves it.
    warm();
    auto channel = link_->takeReadySocket(std::nullopt, nullptr);
    ASSERT_NE(channel, nullptr);
    link_->invalidateIdleForNetworkPathChange("wifi-2");
    EXPECT_EQ(link_->warmState(), "ready");
}

}  // namespace
