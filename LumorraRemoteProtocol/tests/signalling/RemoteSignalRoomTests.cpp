#include "LumorraRemoteProtocol/signalling/RemoteSignalRoom.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraRemoteProtocol/signalling/RemoteHostClaimDelivery.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalPingOperation.h"
#include "tests/signalling/ClaimTestSupport.h"
#include "LumorraCore/json/StrictJson.h"
#include "signalling/RemoteSignalRoomFrames.h"
#include "tests/signalling/RoomTestSupport.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::URLError;
using lumorra::core::URLErrorCode;
using lumorra::protocol::RemoteHostClaimDelivery;
using lumorra::protocol::RemoteSignalPingError;
using lumorra::protocol::RemoteSignalRoom;
using lumorra::protocol::RemoteSignalSocket;
using lumorra::protocol::RemoteWebSocketSignalSocket;
using lumorra::testing::CancelRecordingSocket;
using lumorra::testing::LoopbackWebSocketServer;
using lumorra::testing::TestTask;
using lumorra::testing::urlCode;
using Message = RemoteSignalSocket::Message;
using Bytes = std::vector<std::uint8_t>;

const std::string kRoomId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

Message binary(const nlohmann::json& value) {
    auto text = value.dump();
    return Bytes(text.begin(), text.end());
}

std::string text(const Message& message) {
    if (auto* t = std::get_if<std::string>(&message)) return *t;
    const auto& b = std::get<Bytes>(message);
    return std::string(b.begin(), b.end());
}

TEST(RemoteSignalRoomFrames, EncodeInTheFormThePeersGetToday) {
    // Every frame the room writes (a session's send, the leave, a claim's response) comes from one
    // encoder; these are its exact bytes for what arrives as JSON text.
    const struct {
        const char* name;
        std::string received;
        std::string sent;
    } cases[] = {
        {"leave", R"({"type":"leave","sessionId":"s/1","generation":"g1"})",
         R"({"generation":"g1","sessionId":"s/1","type":"leave"})"},
        {"nested, sorted, no spaces", R"( {"z": [1, {"b": null, "a": []}, {}], "a": {"y": true, "x": false}} )",
         R"({"a":{"x":false,"y":true},"z":[1,{"a":[],"b":null},{}]})"},
        {"escapes", R"({"sdp":"v=0\r\na=x\/y \"q\" \\ \u0001\u001f\t\b\f\u007f"})",
         "{\"sdp\":\"v=0\\r\\na=x/y \\\"q\\\" \\\\ \\u0001\\u001f\\t\\b\\f\x7f\"}"},
        {"UTF-8 as it is", R"({"name":"\u00e9\u2028\ud83d\ude00","\u00e9":1})",
         "{\"name\":\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\",\"\xc3\xa9\":1}"},
        {"integers", R"([0,-1,9223372036854775807,-9223372036854775808,18446744073709551615])",
         "[0,-1,9223372036854775807,-9223372036854775808,18446744073709551615]"},
        {"fractions", R"([0.25,-1.5,1e-7,1.5e300,0.1])", "[0.25,-1.5,1e-07,1.5e+300,0.1]"},
        {"a bare text fragment", R"("ok/1")", R"("ok/1")"},
        {"a bare number fragment", "42", "42"},
        {"null fragment", "null", "null"},
        // The one place the form moved to the canonical one: the same numbers, without the zero fraction.
        {"integral fractions from outside", "[2.0,-0.0,1e2,1.5e300]", "[2,0,100,1.5e+300]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = lumorra::protocol::detail::encodedFrame(lumorra::core::parseStrictJson(c.received));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.sent);
    }
}

TEST(RemoteSignalRoomFirstFrame, ChecksTheServicesFirstFrame) {
    struct Row {
        nlohmann::json frame;
        bool routing;
        std::optional<std::string> connection;
        bool handoff;
        std::optional<std::string> claimConnection;
    };
    nlohmann::json full{{"type", "roomReady"}, {"routingVersion", 1}, {"roomId", kRoomId},
                        {"startupHandoffVersion", 1}, {"claimDeliveryVersion", 1}};
    auto with = [&](const char* key, nlohmann::json value) {
        auto copy = full;
        copy[key] = std::move(value);
        return copy;
    };
    std::vector<Row> rows{
        {full, true, kRoomId, true, kRoomId},
        {with("routingVersion", 2), false, std::nullopt, false, std::nullopt},
        {with("routingVersion", 1.5), false, std::nullopt, false, std::nullopt},
        {with("type", "session_offered"), false, std::nullopt, false, std::nullopt},
        {with("roomId", "not-a-uuid"), true, std::nullopt, true, std::nullopt},
        {with("claimDeliveryVersion", 2), true, kRoomId, true, std::nullopt},
        {with("startupHandoffVersion", "1"), true, kRoomId, false, kRoomId},
        {nlohmann::json::array({full}), false, std::nullopt, false, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frame.dump());
        for (const Message& frame : {binary(row.frame), Message(row.frame.dump())}) {
            EXPECT_EQ(RemoteSignalRoom::supportsRouting(frame), row.routing);
            EXPECT_EQ(RemoteSignalRoom::connectionID(frame), row.connection);
            EXPECT_EQ(RemoteSignalRoom::supportsStartupHandoff(frame), row.handoff);
            EXPECT_EQ(RemoteSignalRoom::hostClaimConnectionID(frame), row.claimConnection);
        }
    }
    EXPECT_FALSE(RemoteSignalRoom::supportsRouting(Message(std::string("{"))));
}

class RemoteSignalRoomTest : public ::testing::Test {
protected:
    void SetUp() override {
        lumorra::core::WebSocketRequest request;
        request.url = server_.url(lumorra::testing::kServiceHost, "/api/v1/remote-host/room-signal");
        auto real = std::make_shared<RemoteWebSocketSignalSocket>(lumorra::testing::serviceClient(), request,
                                                                  runtime_.workers());
        real_ = real;
        socket_ = std::make_shared<CancelRecordingSocket>(real);
        socket_->resume();
        pump([&] { return real->responseStatus() == 101; });
    }

    // Lets the closing socket finish, so that no receive is left parked in it.
    void TearDown() override {
        socket_->cancel(1001, std::nullopt);
        pump([&] { return real_->remoteCloseCode().has_value(); });
    }

    std::shared_ptr<RemoteSignalRoom> makeRoom(std::optional<std::string> claimRoom = "claim-room",
                                               bool manualNow = false) {
        RemoteSignalRoom::Now now;
        if (manualNow) now = [this] { return now_; };
        auto room = std::make_shared<RemoteSignalRoom>(socket_, claimRoom, runtime_.workers(), clock_, now);
        room->start();
        return room;
    }

    void pump(const std::function<bool()>& done) { lumorra::testing::pumpUntil(runtime_, clock_, done); }

    template <class T>
    std::exception_ptr errorOf(lumorra::core::asio::awaitable<T> op) {
        TestTask<T> task(runtime_.workers(), std::move(op));
        pump([&] { return task.done(); });
        return task.error();
    }

    Message received(const std::shared_ptr<RemoteSignalSocket>& channel) {
        TestTask<Message> task(runtime_.workers(), channel->receive());
        pump([&] { return task.done(); });
        return task.value();
    }

    void sendAndWait(const std::shared_ptr<RemoteSignalSocket>& channel, const nlohmann::json& frame) {
        auto before = server_.frames().size();
        EXPECT_EQ(errorOf(channel->send(binary(frame))), nullptr);
        pump([&] { return server_.frames().size() > before; });
    }

    std::vector<nlohmann::json> serverFrames() const {
        std::vector<nlohmann::json> out;
        for (const auto& frame : server_.frames()) {
            EXPECT_FALSE(frame.text);
            out.push_back(nlohmann::json::parse(frame.payload));
        }
        return out;
    }

    // Every cancel of the room's socket (one per disconnect) uses 1001.
    void expectGoingAway() {
        auto codes = socket_->cancelCodes();
        EXPECT_FALSE(codes.empty());
        for (int code : codes) EXPECT_EQ(code, 1001);
    }

    // Until every frame the server sent before now has been routed: its pong comes after them.
    void settle() {
        bool ponged = false;
        socket_->sendPing([&](std::exception_ptr) { ponged = true; });
        pump([&] { return ponged; });
        clock_.runUntilIdle();
    }

    // A host channel bound by the session's join for s1, generation g1.
    std::shared_ptr<RemoteSignalSocket> joined(RemoteSignalRoom& room) {
        auto channel = room.acquire();
        sendAndWait(channel, {{"type", "join"}, {"sessionId", "s1"}, {"generation", "g1"}});
        return channel;
    }

    lumorra::core::Runtime runtime_{0, 0};
    lumorra::testing::ManualClock clock_{runtime_};
    LoopbackWebSocketServer server_{lumorra::testing::serviceServer()};
    std::shared_ptr<RemoteWebSocketSignalSocket> real_;
    std::shared_ptr<CancelRecordingSocket> socket_;
    double now_ = 100;
};

TEST_F(RemoteSignalRoomTest, FreshForTwentySecondsThenStale) {
    auto room = makeRoom(std::nullopt, true);
    now_ += 20;
    EXPECT_TRUE(room->isReady());
    EXPECT_EQ(room->availability(), "ready");
    now_ += 1;
    EXPECT_EQ(room->availability(), "stale");
    EXPECT_FALSE(room->isReady());
    EXPECT_TRUE(room->isConnected());
    EXPECT_EQ(room->acquire(), nullptr);
    // Any frame refreshes the activity.
    server_.sendText(R"({"type":"session_offered"})");
    pump([&] { return room->isReady(); });
    EXPECT_NE(room->acquire(), nullptr);
    EXPECT_EQ(room->availability(), "leased");
}

TEST_F(RemoteSignalRoomTest, ClaimAndLeaseExcludeEachOther) {
    auto room = makeRoom();
    auto claim = room->prepareHostClaim();
    ASSERT_NE(claim, nullptr);
    EXPECT_EQ(claim->roomID(), "claim-room");
    EXPECT_EQ(room->acquire(), nullptr);
    EXPECT_EQ(room->prepareHostClaim(), nullptr);
    claim->cancel();
    auto channel = room->acquire();
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(room->prepareHostClaim(), nullptr);
    EXPECT_EQ(makeRoom(std::nullopt)->prepareHostClaim(), nullptr);
}

TEST_F(RemoteSignalRoomTest, HostClaimFrameCompletesTheMatchingClaimWithTheResponseText) {
    auto room = makeRoom();
    auto claim = room->prepareHostClaim();
    EXPECT_EQ(claim->requestID().size(), 36u);
    EXPECT_EQ(claim->requestID().find_first_of("ABCDEF"), std::string::npos);
    server_.sendText(nlohmann::json{{"type", "hostClaim"}, {"requestId", "other"}, {"response", "x"}}.dump());
    server_.sendText(nlohmann::json{{"type", "hostClaim"}, {"requestId", claim->requestID()}}.dump());
    server_.sendBinary(nlohmann::json{{"type", "hostClaim"}, {"requestId", claim->requestID()}, {"response", "ok/1"}}.dump());
    pump([&] { return claim->result().has_value(); });
    EXPECT_EQ(std::get<Bytes>(*claim->result()), (Bytes{'"', 'o', 'k', '/', '1', '"'}));
    // Still registered until the claim code cancels it; the first result stays.
    EXPECT_EQ(room->acquire(), nullptr);
    claim->cancel();
    EXPECT_TRUE(std::holds_alternative<Bytes>(*claim->result()));
    EXPECT_NE(room->acquire(), nullptr);
}

TEST_F(RemoteSignalRoomTest, FrameThatIsNotAnObjectClosesTheRoom) {
    auto room = makeRoom();
    auto claim = room->prepareHostClaim();
    server_.sendBinary("[1,2]");
    pump([&] { return !room->isConnected(); });
    EXPECT_EQ(room->availability(), "closed");
    EXPECT_EQ(urlCode(std::get<std::exception_ptr>(*claim->result())), URLErrorCode::cannotParseResponse);
    expectGoingAway();
    EXPECT_EQ(room->acquire(), nullptr);
}

TEST_F(RemoteSignalRoomTest, JoinBindsTheChannelAndStampsLaterSends) {
    auto room = makeRoom();
    auto channel = joined(*room);
    sendAndWait(channel, {{"type", "offer"}, {"sessionId", "other"}, {"generation", "g9"}, {"sdp", "v=0"}});
    // The same pair again goes out; another generation fails and is not sent.
    sendAndWait(channel, {{"type", "join"}, {"sessionId", "s1"}, {"generation", "g1"}});
    EXPECT_EQ(urlCode(errorOf(channel->send(binary({{"type", "join"}, {"sessionId", "s1"}, {"generation", "g2"}})))),
              URLErrorCode::cancelled);
    EXPECT_EQ(urlCode(errorOf(channel->send(binary({{"type", "join"}, {"sessionId", "s1"}})))),
              URLErrorCode::badServerResponse);
    EXPECT_EQ(urlCode(errorOf(channel->send(Message(std::string("[]"))))), URLErrorCode::cannotParseResponse);
    auto frames = serverFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1], (nlohmann::json{{"type", "offer"}, {"sessionId", "s1"}, {"generation", "g1"}, {"sdp", "v=0"}}));
    EXPECT_EQ(frames[2]["generation"], "g1");
    EXPECT_TRUE(room->isConnected());
}

TEST_F(RemoteSignalRoomTest, UnboundChannelDropsFramesAndRefusesSends) {
    auto room = makeRoom();
    auto channel = room->acquire();
    EXPECT_EQ(urlCode(errorOf(channel->send(binary({{"type", "offer"}, {"sessionId", "s1"}, {"generation", "g1"}})))),
              URLErrorCode::badServerResponse);
    server_.sendText(R"({"type":"offer","sessionId":"s1","generation":"g1","n":1})");
    settle();
    sendAndWait(channel, {{"type", "join"}, {"sessionId", "s1"}, {"generation", "g1"}});
    server_.sendText(R"({"type":"offer","sessionId":"s1","generation":"other","n":2})");
    server_.sendText(R"({"type":"offer","sessionId":"s1","generation":"g1","n":3})");
    EXPECT_EQ(nlohmann::json::parse(text(received(channel)))["n"], 3);
    EXPECT_TRUE(server_.frames().size() == 1);
}

TEST_F(RemoteSignalRoomTest, QueueOverflowClosesTheRoom) {
    auto room = makeRoom();
    auto channel = joined(*room);
    for (int n = 1; n <= 128; ++n) server_.sendText(R"({"sessionId":"s1","generation":"g1","n":)" + std::to_string(n) + "}");
    settle();
    EXPECT_TRUE(room->isConnected());
    server_.sendText(R"({"sessionId":"s1","generation":"g1","n":129})");
    pump([&] { return !room->isConnected(); });
    auto failure = errorOf(channel->receive());
    EXPECT_EQ(urlCode(failure), URLErrorCode::dataLengthExceedsMaximum);
}

TEST_F(RemoteSignalRoomTest, OneWaitingReceive) {
    auto room = makeRoom();
    auto channel = joined(*room);
    TestTask<Message> first(runtime_.workers(), channel->receive());
    clock_.runUntilIdle();
    EXPECT_EQ(urlCode(errorOf(channel->receive())), URLErrorCode::badServerResponse);
    server_.sendBinary(R"({"sessionId":"s1","generation":"g1","n":1})");
    pump([&] { return first.done(); });
    EXPECT_EQ(text(first.value()), R"({"sessionId":"s1","generation":"g1","n":1})");
    // A cancelled receive finishes the channel with the cancellation.
    TestTask<Message> cancelled(runtime_.workers(), channel->receive());
    clock_.runUntilIdle();
    cancelled.cancel();
    pump([&] { return cancelled.done(); });
    EXPECT_TRUE(lumorra::core::isCancellation(cancelled.error()));
    EXPECT_TRUE(lumorra::core::isCancellation(errorOf(channel->receive())));
}

TEST_F(RemoteSignalRoomTest, ReleasingABoundChannelSendsTheLeave) {
    auto room = makeRoom();
    auto channel = joined(*room);
    channel->cancel(1000);
    EXPECT_EQ(room->availability(), "releasing");
    EXPECT_EQ(room->acquire(), nullptr);
    pump([&] { return room->availability() == "ready" && server_.frames().size() == 2; });
    auto frames = serverFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1], (nlohmann::json{{"type", "leave"}, {"sessionId", "s1"}, {"generation", "g1"}}));
    EXPECT_EQ(urlCode(errorOf(channel->send(binary({{"type", "offer"}})))), URLErrorCode::cancelled);
    EXPECT_EQ(urlCode(errorOf(channel->receive())), URLErrorCode::cancelled);

    auto unbound = room->acquire();
    unbound->cancel(1000);
    EXPECT_EQ(room->availability(), "ready");
    clock_.runUntilIdle();
    EXPECT_EQ(server_.frames().size(), 2u);
}

TEST_F(RemoteSignalRoomTest, DroppedRoomClosesItsSocketAndFailsChannelAndClaim) {
    auto room = makeRoom();
    auto channel = room->acquire();
    std::weak_ptr<RemoteSignalRoom> weak = room;
    room.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(socket_->cancelCodes(), std::vector<int>{1001});
    EXPECT_EQ(urlCode(errorOf(channel->receive())), URLErrorCode::cancelled);
    EXPECT_EQ(urlCode(errorOf(channel->send(binary({{"type", "join"}})))), URLErrorCode::cancelled);
    EXPECT_EQ(channel->remoteCloseCode(), std::nullopt);
    std::exception_ptr pong;
    channel->sendPing([&](std::exception_ptr e) { pong = e; });
    EXPECT_EQ(urlCode(pong), URLErrorCode::cancelled);
    // The loops end without the room.
    pump([&] { return clock_.pendingWaits() == 0; });

    auto claimRoom = makeRoom();
    auto claim = claimRoom->prepareHostClaim();
    claimRoom.reset();
    EXPECT_TRUE(lumorra::core::isCancellation(std::get<std::exception_ptr>(*claim->result())));
    claim->cancel();
}

TEST_F(RemoteSignalRoomTest, PeerCloseCodeStaysReadableThroughTheChannel) {
    auto room = makeRoom();
    auto channel = room->acquire();
    server_.close(4000, "replaced");
    pump([&] { return !room->isConnected(); });
    clock_.runUntilIdle();
    expectGoingAway();
    EXPECT_EQ(channel->remoteCloseCode(), 4000);
    EXPECT_EQ(urlCode(errorOf(channel->receive())), URLErrorCode::networkConnectionLost);
}

TEST_F(RemoteSignalRoomTest, SessionBoundBindsOnlyItsOwnRequestWithAFirstGeneration) {
    auto room = makeRoom();
    auto channel = room->acquire(std::string("r1"));
    server_.sendText(R"({"type":"sessionBound","requestId":"r1","sessionId":"s1","generation":"g1"})");
    server_.sendText(R"({"type":"sessionBound","requestId":"r2","sessionId":"s2","generation":"s2"})");
    server_.sendText(R"({"type":"sessionBound","requestId":"r1","sessionId":"","generation":""})");
    server_.sendText(R"({"type":"offer","sessionId":"s1","generation":"g1","n":1})");
    server_.sendText(R"({"type":"sessionBound","requestId":"r1","sessionId":"s3","generation":"s3"})");
    server_.sendText(R"({"type":"offer","sessionId":"s3","generation":"s3","n":2})");
    EXPECT_EQ(nlohmann::json::parse(text(received(channel)))["n"], 2);
    sendAndWait(channel, {{"type", "offer"}});
    EXPECT_EQ(serverFrames().at(0), (nlohmann::json{{"type", "offer"}, {"sessionId", "s3"}, {"generation", "s3"}}));
}

TEST_F(RemoteSignalRoomTest, SecondDisconnectFailsNothingAgain) {
    auto room = makeRoom();
    auto channel = room->acquire();
    room->disconnect();
    room->disconnect();
    EXPECT_EQ(socket_->cancelCodes(), (std::vector<int>{1001, 1001}));
    EXPECT_EQ(urlCode(errorOf(channel->receive())), URLErrorCode::cancelled);
    EXPECT_EQ(room->availability(), "closed");
    EXPECT_EQ(room->prepareHostClaim(), nullptr);
    room->start();
    pump([&] { return clock_.pendingWaits() == 0; });
}

TEST_F(RemoteSignalRoomTest, HeartbeatPingsEveryFifteenSecondsAndClosesASilentRoom) {
    auto room = makeRoom(std::nullopt, true);
    room->start();
    clock_.runUntilIdle();
    EXPECT_EQ(clock_.pendingWaits(), 1u);  // one heartbeat
    auto channel = room->acquire();
    now_ += 19;
    clock_.advance(15s);
    // The pong refreshes the activity: the room is then fresh for 20 s from now.
    pump([&] {
        now_ += 20;
        bool refreshed = room->isReady();
        now_ -= 20;
        return refreshed;
    });
    server_.withholdPongs(true);
    clock_.advance(15s);
    clock_.runUntilIdle();
    EXPECT_TRUE(room->isConnected()) << lumorra::testing::errorCode(errorOf(channel->receive()));
    clock_.advance(5s);
    EXPECT_FALSE(room->isConnected());
    auto failure = errorOf(channel->receive());
    try {
        std::rethrow_exception(failure);
    } catch (const RemoteSignalPingError& e) {
        EXPECT_EQ(e.kind(), lumorra::protocol::RemoteSignalPingFault::timedOut);
    } catch (...) {
        ADD_FAILURE() << "not the ping time-out";
    }
}

}  // namespace
