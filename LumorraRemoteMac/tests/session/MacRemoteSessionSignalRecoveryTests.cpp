#include "tests/session/MacRemoteSessionFixture.h"

#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/LoopbackWebSocketServer.h"
#include "LumorraCore/testing/RunUntil.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace lumorra::host {

namespace {

using namespace std::chrono_literals;
using namespace sessiontest;
using Probe = MacRemoteSessionProbe;
using Recovery = MacRemoteSessionRecoveryProbe;
using protocol::RemoteSignalMessage;

const std::string kSdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";

RemoteSignalMessage offer(std::string sdp = kSdp) {
    return {RemoteSignalMessage::Description{{protocol::RemoteSDPType::offer(), std::move(sdp)}}};
}
RemoteSignalMessage candidate(std::string port) {
    return {RemoteSignalMessage::Candidate{{"candidate:1 1 UDP 2122252543 192.168.1.2 " + port + " typ host", "0", 0}}};
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

asio::awaitable<HostSessionSignalCredentials> answerRefresh(std::vector<core::ContinuousPoint>* calls, core::Clock* clock,
                                                            std::optional<std::string> refusal, std::string token) {
    calls->push_back(clock->continuous());
    if (refusal) throw HostControlPlaneError(*refusal);
    co_return HostSessionSignalCredentials{
        .signalToken = std::move(token),
        .iceServers = {protocol::RemoteICEServer{{"turn:turn.example.test:3478"}, "2:u", "c2"}},
    };
}

class MacRemoteSessionSignalRecoveryTest : public MacRemoteSessionTest {
protected:
    MacRemoteSessionSignalRecoveryTest() {
        adjustServices = [this](MacRemoteSessionServices& services) { services.random = &seeded; };
    }
    std::int64_t wallMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall().time_since_epoch()).count();
    }
    HostClaimedSession live() {
        auto claim = claimWith({"view"});
        claim.signalToken = "token-1";
        claim.signalTokenExpiresAt = wallMs() + 3'600'000;
        return claim;
    }
    // Every refresh is noted; a refusal fails it with that control-plane code.
    void refreshWith(std::optional<std::string> refusal) {
        refreshCredentials = [this, refusal]() { return answerRefresh(&calls, &clock, refusal, "token-2"); };
    }
    std::size_t logged(std::string_view prefix) const {
        const auto lines = diag->lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
    }
    // A session running on the room's socket, whose reads then fail.
    std::shared_ptr<MacRemoteSession> runThenLoseTheRoom(std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints = nullptr) {
        auto session = make(live(), std::nullopt, nullptr, std::move(endpoints), room);
        peer->scriptDirectTransportReady(true);  // the media path holds; only signalling is lost
        runTask.emplace(runtime.workers(), session->run());
        clock.runUntilIdle();
        room->failReads(std::make_exception_ptr(core::URLError(core::URLErrorCode::networkConnectionLost)));
        clock.runUntilIdle();
        return session;
    }
    void useLoopback(lumorra::testing::LoopbackWebSocketServer& server) {
        core::WebSocketClient::Options options;
        options.network.clock = &clock;
        webSockets = std::make_shared<core::WebSocketClient>(options);
        endpoints = std::make_shared<protocol::RemoteControlPlaneEndpoints>(
            std::vector<std::string>{"http://127.0.0.1:" + std::to_string(server.port())}, clock,
            [](const std::string&) {});
    }
    void end(const std::shared_ptr<MacRemoteSession>& session) {
        lumorra::testing::TestTask<void> finish(runtime.workers(), session->finish("done", false, false));
        lumorra::testing::pumpUntil(runtime, clock, [&] { return finish.done() && runTask->done(); });
    }

    core::SeededRandom seeded{156};
    std::vector<core::ContinuousPoint> calls;
    std::shared_ptr<FakeSocket> room = std::make_shared<FakeSocket>(clock);
    std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints;
    std::optional<lumorra::testing::TestTask<void>> runTask;
};

TEST_F(MacRemoteSessionSignalRecoveryTest, FailedRoundsBackOffWithoutLimitWhileThePeerStays) {
    refreshWith("remote_host_control_unavailable");
    auto session = runThenLoseTheRoom();
    EXPECT_EQ(room->cancels, (std::vector<int>{1001}));
    EXPECT_EQ(logged("signal transport unavailable; preserving current direct attempt code="), 1u);
    ASSERT_EQ(calls.size(), 1u);  // the first round starts at once

    clock.advance(120s);
    ASSERT_GE(calls.size(), 8u);
    const std::vector<std::pair<double, double>> bounds{{1, 1.25},   {2, 2.5},  {4, 5},  {8, 10},
                                                        {15, 18.75}, {30, 30}, {30, 30}};
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        const double waited = std::chrono::duration<double>(calls[i + 1] - calls[i]).count();
        EXPECT_GE(waited, bounds[i].first) << "after " << i + 1 << " failures";
        EXPECT_LE(waited, bounds[i].second) << "after " << i + 1 << " failures";
    }
    EXPECT_EQ(logged("signal recovery deferred attempt=0 code=remote_host_control_unavailable"), 1u);
    EXPECT_GE(logged("signal recovery deferred attempt=6 "), 2u);  // capped, never given up
    EXPECT_EQ(logged("signal recovery deferred attempt=7"), 0u);
    EXPECT_EQ(journalRecords({{"recoveryAttempt", "1"}}), 1u);
    EXPECT_EQ(journalRecords({{"recoveryAttempt", "7"}}), calls.size() - 6);
    EXPECT_FALSE(session->stopped());
    EXPECT_EQ(peer->closes(), 0);  // signalling loss never tears down the media peer
    end(session);
    EXPECT_EQ(Recovery::recoveryTask(*session), nullptr);
}

TEST_F(MacRemoteSessionSignalRecoveryTest, OnlyATerminalRefusalEndsTheSessionWithoutTellingTheController) {
    struct Case {
        std::string refusal;
        bool ends;
    };
    for (const Case& c : {Case{"remote_host_revoked", true}, Case{"remote_host_control_unavailable", false}}) {
        SCOPED_TRACE(c.refusal);
        calls.clear();
        room = std::make_shared<FakeSocket>(clock);
        refreshWith(c.refusal);
        auto session = runThenLoseTheRoom();
        clock.advance(60s);
        EXPECT_EQ(session->stopped(), c.ends);
        if (c.ends) {
            EXPECT_EQ(calls.size(), 1u);  // no further round
            EXPECT_TRUE(runTask->succeeded());
            EXPECT_EQ(session->finishCode(), c.refusal);
            EXPECT_TRUE(room->closeReasons().empty());
            EXPECT_EQ(Recovery::recoveryTask(*session), nullptr);
        } else {
            EXPECT_GT(calls.size(), 3u);
            end(session);
        }
    }
}

TEST_F(MacRemoteSessionSignalRecoveryTest, TheReplayWritesTheRecordedOfferOnlyWhileThePeerNeedsIt) {
    struct Case {
        std::string name;
        bool directReady, awaitingAnswer;
        std::function<void(MacRemoteSession&, FakeSocket&)> duringFirstWrite;
        std::size_t written;
        bool cancelled;
    };
    const std::vector<Case> cases{
        {"direct and answered", true, false, {}, 0, false},
        {"direct but awaiting an answer", true, true, {}, 3, false},
        {"not direct", false, false, {}, 3, false},
        {"a newer offer recorded meanwhile", false, true,
         [](MacRemoteSession& s, FakeSocket&) { Recovery::record(s, offer(kSdp + "a=x\r\n")); }, 1, false},
        {"the socket retired meanwhile", false, true,
         [this](MacRemoteSession& s, FakeSocket&) { Probe::setSocket(s, std::make_shared<FakeSocket>(clock)); }, 1,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = make(claimWith({"view"}));
        auto socket = std::make_shared<FakeSocket>(clock);
        Probe::setSocket(*session, socket);
        Recovery::record(*session, offer());
        Recovery::record(*session, candidate("50000"));
        Recovery::record(*session, candidate("50001"));
        peer->scriptDirectTransportReady(c.directReady);
        peer->setAwaitingAnswer(c.awaitingAnswer);
        if (c.duringFirstWrite) {
            socket->onSend = [&, first = true]() mutable {
                if (first) c.duringFirstWrite(*session, *socket);
                first = false;
            };
        }
        auto replay = run(Recovery::replay(session, socket));
        ASSERT_TRUE(replay.done());
        EXPECT_EQ(core::isCancellation(replay.error()), c.cancelled);
        ASSERT_EQ(socket->sent.size(), c.written);
        const std::vector<RemoteSignalMessage> order{offer(), candidate("50000"), candidate("50001")};
        for (std::size_t i = 0; i < c.written; ++i) {
            EXPECT_EQ(protocol::RemoteSignalCodec::decode(socket->sent[i]), order[i]);
            EXPECT_FALSE(nlohmann::json::parse(socket->sent[i]).contains("deliveryId"));
        }
        EXPECT_FALSE(Probe::offerReceipt(*session));
    }
}

TEST_F(MacRemoteSessionSignalRecoveryTest, ARecoveredSocketIsOurOwnAndItsKeepaliveFailureLetsTheSameTaskOpenTheNext) {
    lumorra::testing::LoopbackWebSocketServer server;
    useLoopback(server);
    refreshWith(std::nullopt);
    auto session = make(live(), std::nullopt, nullptr, endpoints, room);
    peer->scriptDirectTransportReady(true);
    peer->setAwaitingAnswer(true);
    runTask.emplace(runtime.workers(), session->run());
    clock.runUntilIdle();
    Recovery::record(*session, offer());
    Recovery::record(*session, candidate("50000"));
    const auto roomFrames = room->sent.size();  // its join
    room->failReads(std::make_exception_ptr(core::URLError(core::URLErrorCode::networkConnectionLost)));
    lumorra::testing::pumpUntil(runtime, clock, [&] { return server.frames().size() >= 2; });
    ASSERT_EQ(server.handshakes().size(), 1u);
    EXPECT_EQ(server.handshakes()[0].header("Authorization"), "Bearer token-2");
    EXPECT_EQ(protocol::RemoteSignalCodec::decode(bytesOf(server.frames()[0].payload)), offer());
    EXPECT_EQ(protocol::RemoteSignalCodec::decode(bytesOf(server.frames()[1].payload)), candidate("50000"));
    EXPECT_EQ(peer->iceServerUpdates().size(), 1u);
    EXPECT_EQ(journalRecords({{"socketAttempt", "2"}}), 1u);
    EXPECT_EQ(room->sent.size(), roomFrames);  // never the room's socket again
    const auto* task = Recovery::recoveryTask(*session);
    ASSERT_NE(task, nullptr);

    // A socket stands: nothing starts.
    Recovery::startRecovery(*session);
    EXPECT_EQ(Recovery::recoveryTask(*session), task);

    // The immediate probe was answered; the next ping's pong never comes.
    lumorra::testing::pumpUntil(runtime, clock, [&] { return logged("signal socket reachable") == 1; });
    server.withholdPongs(true);
    clock.advance(15s);
    clock.advance(5s);
    lumorra::testing::pumpUntil(runtime, clock, [&] { return server.handshakes().size() >= 2; });
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], calls[0] + 20s);  // at once: the attempt was not raised
    EXPECT_EQ(journalRecords({{"recoveryAttempt", "1"}}), 2u);
    EXPECT_EQ(journalRecords({{"socketAttempt", "3"}}), 1u);
    EXPECT_EQ(logged("signal recovery deferred"), 0u);
    EXPECT_EQ(Recovery::recoveryTask(*session), task);
    EXPECT_EQ(peer->closes(), 0);
    end(session);
}

TEST_F(MacRemoteSessionSignalRecoveryTest, ARefusedOpeningOfTheFirstSocketReachesTheEndpointRotation) {
    lumorra::testing::LoopbackWebSocketServer server;
    server.setHandshakeStatus(403);
    core::WebSocketClient::Options options;
    options.network.clock = &clock;
    webSockets = std::make_shared<core::WebSocketClient>(options);
    const std::string primary = "http://127.0.0.1:" + std::to_string(server.port());
    endpoints = std::make_shared<protocol::RemoteControlPlaneEndpoints>(
        std::vector<std::string>{primary, "http://127.0.0.1:1"}, clock, [](const std::string&) {});
    const auto timedOut = std::make_exception_ptr(core::URLError(core::URLErrorCode::timedOut));
    endpoints->record(timedOut, primary);  // one failure short of moving on
    refreshWith("remote_host_control_unavailable");
    auto session = make(live(), std::nullopt, nullptr, endpoints);
    runTask.emplace(runtime.workers(), session->run());
    lumorra::testing::pumpUntil(runtime, clock,
                                [&] { return logged("signal transport unavailable; preserving current direct attempt") > 0; });
    // The refusal was an answer of the primary: its earlier failure no longer counts.
    endpoints->record(timedOut, primary);
    EXPECT_EQ(endpoints->baseURL(), primary);
    EXPECT_FALSE(session->stopped());
    end(session);
}

}  // namespace
}  // namespace lumorra::host
