#include "tests/session/MacRemoteSessionFixture.h"

#include "LumorraCore/testing/LoopbackWebSocketServer.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraRemoteMac/session/HostSessionCoordinator.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using namespace sessiontest;
using Probe = MacRemoteSessionProbe;

class MacRemoteSessionRunTest : public MacRemoteSessionTest {
protected:
    std::int64_t wallMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall().time_since_epoch()).count();
    }
    // A claim whose signalling token is good for another hour.
    HostClaimedSession live(std::vector<std::string> scopes) {
        auto claim = claimWith(std::move(scopes));
        claim.signalToken = "token-1";
        claim.signalTokenExpiresAt = wallMs() + 3'600'000;
        claim.iceServers = {protocol::RemoteICEServer{{"turn:turn.example.test:3478"}, "1:u", "c"}};
        return claim;
    }
    bool logged(std::string_view line) const {
        const auto lines = diag->lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string journalText() const {
        std::ifstream in(connectionJournal);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::shared_ptr<FakeSocket> room = std::make_shared<FakeSocket>(clock);
};

TEST_F(MacRemoteSessionRunTest, AStartThatCannotProceedEndsBeforeAnyConnection) {
    struct Case {
        std::string name;
        bool expired = false;
        std::optional<std::string> base;
        bool withRoom = false;
        std::exception_ptr joinFailure;
        std::string code;
    };
    const std::vector<Case> cases{
        {"token expiring now", true, std::nullopt, false, nullptr, "remote_host_control_rejected"},
        {"unformable base", false, std::string("http://"), false, nullptr, "remote_host_control_invalid_input"},
        {"room join fails", false, std::nullopt, true,
         std::make_exception_ptr(protocol::RemoteTransportError::closed()), "remote_transport_closed"},
        {"room join fails unknown", false, std::nullopt, true, std::make_exception_ptr(std::runtime_error("x")),
         "remote_host_session_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto claim = live({"view"});
        if (c.expired) claim.signalTokenExpiresAt = wallMs();
        std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints;
        if (c.base) {
            endpoints = std::make_shared<protocol::RemoteControlPlaneEndpoints>(std::vector<std::string>{*c.base}, clock,
                                                                                [](const std::string&) {});
        }
        auto socket = std::make_shared<FakeSocket>(clock);
        socket->sendFailure = c.joinFailure;
        auto session = make(claim, std::nullopt, nullptr, endpoints, c.withRoom ? socket : nullptr);
        auto task = run(session->run());
        EXPECT_TRUE(task.succeeded());
        EXPECT_EQ(session->finishCode(), c.code);
        EXPECT_TRUE(peer->connects().empty());
        EXPECT_FALSE(Probe::hasKeepalive(*session));
        EXPECT_TRUE(logged("session run error: " + c.code + (c.code == "remote_host_session_failed"
                                                                  ? " native=unknown:0"
                                                                  : "")));
        // Only a socket the session took is closed.
        EXPECT_EQ(socket->cancels, c.withRoom ? std::vector<int>{1000} : std::vector<int>{});
    }
}

TEST_F(MacRemoteSessionRunTest, TheRoomsSocketIsJoinedBeforeTheConnectAndGetsNoKeepalive) {
    auto claim = live({"view"});
    claim.supportsInputRedundancy = true;
    auto session = make(claim, std::nullopt, nullptr, nullptr, room);
    std::size_t sentAtConnect = 0;
    peer->onConnect([&] { sentAtConnect = room->sent.size(); });
    auto task = run(session->run());
    EXPECT_FALSE(task.done());
    EXPECT_EQ(sentAtConnect, 1u);
    ASSERT_EQ(room->sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<protocol::RemoteSignalMessage::Join>(
        protocol::RemoteSignalCodec::decode(room->sent[0]).value));
    EXPECT_EQ(room->resumes, 0);
    EXPECT_EQ(peer->inputRedundancyOffers(), 1);
    ASSERT_EQ(peer->connects().size(), 1u);
    const auto configuration = peer->connects()[0];
    EXPECT_EQ(configuration.sessionId, kSessionId);
    EXPECT_EQ(configuration.role, protocol::RemoteRole::host());
    EXPECT_EQ(configuration.generation, protocol::RemoteConnectionGeneration(kSessionId));
    EXPECT_EQ(configuration.iceServers, claim.iceServers);
    EXPECT_FALSE(configuration.opensFileChannel);
    EXPECT_TRUE(configuration.sendsMedia);
    EXPECT_FALSE(Probe::hasKeepalive(*session));
    clock.advance(31s);
    EXPECT_EQ(room->pings, 0);
    const auto journal = journalText();
    EXPECT_NE(journal.find("host.accepted"), std::string::npos);
    // The key under which the diagnostic export keeps it.
    EXPECT_NE(journal.find("\"roomReused\""), std::string::npos) << journal;
    EXPECT_TRUE(logged("session run claim=" + kSessionId));

    EXPECT_TRUE(run(session->finish("done", false, false)).succeeded());
    EXPECT_TRUE(task.succeeded());
    EXPECT_EQ(session->finishCode(), "done");
}

TEST_F(MacRemoteSessionRunTest, AnOwnSocketIsOpenedWithTheTokenAndKeptAlive) {
    lumorra::testing::LoopbackWebSocketServer server;
    core::WebSocketClient::Options options;
    options.network.clock = &clock;
    webSockets = std::make_shared<core::WebSocketClient>(options);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    auto session = make(live({"view", "file"}), std::nullopt, nullptr,
                        std::make_shared<protocol::RemoteControlPlaneEndpoints>(std::vector<std::string>{base}, clock,
                                                                                [](const std::string&) {}));
    auto task = run(session->run());
    lumorra::testing::runUntil(runtime.workerContext(), [&] { return !server.handshakes().empty(); });
    const auto opening = server.handshakes().at(0);
    EXPECT_EQ(opening.target,
              "/api/v1/remote/signal?sessionId=" + kSessionId + "&role=host&generation=" + kSessionId);
    EXPECT_EQ(opening.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(opening.header("X-Lumorra-Signal-Receipts"), "1");
    ASSERT_EQ(peer->connects().size(), 1u);
    EXPECT_TRUE(peer->connects()[0].opensFileChannel);
    EXPECT_TRUE(peer->connects()[0].sendsMedia);
    EXPECT_EQ(peer->inputRedundancyOffers(), 0);  // the controller did not ask for it
    EXPECT_TRUE(Probe::hasKeepalive(*session));

    lumorra::testing::TestTask<void> end(runtime.workers(), session->finish("done", false, false));
    lumorra::testing::runUntil(runtime.workerContext(), [&] { return task.done() && end.done(); });
    EXPECT_TRUE(task.succeeded());
    EXPECT_EQ(session->finishCode(), "done");
}

TEST_F(MacRemoteSessionRunTest, AFileOnlyClaimSkipsMediaAndReportsItsConnectionOnce) {
    auto claim = live({"file"});
    claim.supportsInputRedundancy = true;
    auto session = make(claim, std::nullopt, nullptr, nullptr, room);
    auto task = run(session->run());
    EXPECT_FALSE(task.done());
    ASSERT_EQ(peer->connects().size(), 1u);
    EXPECT_FALSE(peer->connects()[0].sendsMedia);
    EXPECT_TRUE(peer->connects()[0].opensFileChannel);
    EXPECT_EQ(peer->inputRedundancyOffers(), 0);
    EXPECT_EQ(screens->contentQueries(), 0);  // no prewarm, no capture
    EXPECT_TRUE(screens->streams().empty());
    EXPECT_EQ(run(Probe::coordinator(*session)->state()).value(), protocol::RemoteSessionState::idle());

    EXPECT_TRUE(run(session->markFileOnlyConnected()).succeeded());
    EXPECT_TRUE(run(session->markFileOnlyConnected()).succeeded());
    EXPECT_EQ(events, (std::vector<MacRemoteSession::Event>{MacRemoteSession::Event::connected()}));
    EXPECT_EQ(reports, (std::vector<std::string>{"connected/"}));
    EXPECT_TRUE(logged("file-only peer connected (t+0ms)"));

    EXPECT_TRUE(run(session->finish("done", false, false)).succeeded());
    EXPECT_TRUE(task.succeeded());
}

TEST_F(MacRemoteSessionRunTest, CancellingTheRunEndsTheSessionAsCancelled) {
    auto session = make(live({"view", "audio"}), std::nullopt, nullptr, nullptr, room);
    int closesBeforeRunEnded = -1;
    auto task = run(session->run());
    ASSERT_FALSE(task.done());
    task.cancel();
    clock.runUntilIdle();
    ASSERT_TRUE(task.done());
    closesBeforeRunEnded = peer->closes();
    EXPECT_EQ(closesBeforeRunEnded, 1);
    EXPECT_EQ(session->finishCode(), "cancelled");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(closedCode(events.back()), "cancelled");
    EXPECT_EQ(room->closeReasons(), (std::vector<std::string>{"cancelled"}));
    EXPECT_EQ(room->cancels, (std::vector<int>{1000}));
    for (const auto& line : diag->lines()) EXPECT_EQ(line.find("session run error"), std::string::npos) << line;
}

TEST_F(MacRemoteSessionRunTest, OnlyARefusalOfTheScreenEndsTheSessionAtEarlyCapture) {
    for (const std::string_view code : {"remote_screen_recording_denied", "remote_capture_entitlement_missing",
                                        "remote_screen_recording_stopped_by_user"}) {
        EXPECT_TRUE(MacRemoteSession::endsSessionWhenEarlyCaptureFails(code)) << code;
    }
    EXPECT_FALSE(MacRemoteSession::endsSessionWhenEarlyCaptureFails("remote_host_display_unavailable"));

    windowServer->preflight = false;
    auto denied = make(live({"view"}), std::nullopt, nullptr, nullptr, room);
    auto task = run(denied->run());
    EXPECT_TRUE(task.succeeded());
    EXPECT_TRUE(logged("early capture failed: remote_screen_recording_denied"));
    EXPECT_EQ(denied->finishCode(), "remote_screen_recording_denied");
    EXPECT_FALSE(denied->finishWasLocalCaptureFailure());
    EXPECT_EQ(room->closeReasons(), (std::vector<std::string>{"remote_screen_recording_denied"}));

    // No display to capture: logged, and the session goes on.
    windowServer->preflight = true;
    auto other = std::make_shared<FakeSocket>(clock);
    auto running = make(live({"view"}), std::nullopt, nullptr, nullptr, other);
    auto second = run(running->run());
    EXPECT_TRUE(logged("early capture failed: remote_host_display_unavailable"));
    EXPECT_FALSE(second.done());
    EXPECT_FALSE(running->stopped());
    EXPECT_TRUE(run(running->finish("done", false, false)).succeeded());
    EXPECT_TRUE(second.succeeded());
}

TEST_F(MacRemoteSessionRunTest, CaptureEventsAreTracedAndAStopEndsTheSessionAsALocalFailure) {
    auto session = make(live({"view"}), std::nullopt, nullptr, nullptr, room);
    auto task = run(session->run());
    const auto relay = Probe::captureRelay(*session);
    EXPECT_TRUE(run(relay->emit(HostCaptureRuntimeEvent::interrupted(2))).succeeded());
    EXPECT_TRUE(logged("capture interrupted code=remote_host_capture_interrupted attempt=2"));
    EXPECT_TRUE(run(relay->emit(HostCaptureRuntimeEvent::recovered())).succeeded());
    EXPECT_TRUE(logged("capture recovered"));
    EXPECT_NE(journalText().find("interrupted"), std::string::npos);

    hangReports = true;
    auto stop = run(relay->emit(HostCaptureRuntimeEvent::stopped("remote_host_capture_recovery_exhausted")));
    EXPECT_FALSE(task.done());  // the final report is waited for
    clock.advance(2s);
    EXPECT_TRUE(task.succeeded());
    EXPECT_TRUE(stop.succeeded());
    EXPECT_EQ(session->finishCode(), "remote_host_capture_recovery_exhausted");
    EXPECT_TRUE(session->finishWasLocalCaptureFailure());
    EXPECT_TRUE(logged("session state report flush pending before host recycle"));
    EXPECT_EQ(room->closeReasons(), (std::vector<std::string>{"remote_host_capture_recovery_exhausted"}));
    clock.advance(std::chrono::hours(2));  // let the hung writes go
}

TEST_F(MacRemoteSessionRunTest, AReadThatEndsQuietlyLeavesTheEndToAnotherPath) {
    auto session = make(live({"view"}), std::nullopt, nullptr, nullptr, room);
    auto task = run(session->run());
    // Recovery put another socket in place: the old loop's next frame is not for it.
    Probe::setSocket(*session, std::make_shared<FakeSocket>(clock));
    room->deliver(std::vector<std::uint8_t>{'{', '}'});
    clock.runUntilIdle();
    EXPECT_FALSE(task.done());  // waiting for the session's end
    EXPECT_FALSE(session->stopped());

    EXPECT_TRUE(run(session->finish("peer_unreachable_timeout", true, false)).succeeded());
    EXPECT_TRUE(task.succeeded());
    EXPECT_EQ(session->finishCode(), "peer_unreachable_timeout");
}

TEST_F(MacRemoteSessionRunTest, TheEndStopsAudioThenTheDisplayThenClosesThePeer) {
    platform::ShareableContent displays;
    displays.displays = {{.displayID = 1, .width = 100, .height = 50, .frame = {0, 0, 100, 50}}};
    screens->setContent(displays);
    windowServer->mainDisplay = 1;
    auto session = make(live({"view", "audio"}), std::nullopt, nullptr, nullptr, room);
    peer->onClose([this] { releases.push_back("peer"); });
    auto task = run(session->run());
    Probe::systemAudioCapture(*session)->start();
    clock.runUntilIdle();
    ASSERT_EQ(screens->streams().size(), 2u);  // the display warmed before ICE, and the audio
    ASSERT_TRUE(releases.empty());

    EXPECT_TRUE(run(session->finish("done", false, false)).succeeded());
    EXPECT_TRUE(task.succeeded());
    EXPECT_EQ(releases, (std::vector<std::string>{"audio", "display", "peer"}));
}

// A release step that never completes holds the end for its limit only; then it is called off, traced,
// and the rest of the end happens: the runtime hears "closed", the socket is closed, the report queued.
TEST_F(MacRemoteSessionRunTest, AReleaseStepThatNeverCompletesHoldsTheEndOnlyUntilItsLimit) {
    struct Case {
        const char* name;
        bool displayStopHangs;  // the coordinator's disconnect stops the display capture
        bool peerCloseHangs;
        std::vector<std::string> timedOut;
    };
    const std::vector<Case> cases{
        {"coordinator disconnect", true, false, {"session coordinator disconnect timed out after 5s"}},
        {"peer close", false, true, {"session peer close timed out after 5s"}},
        {"both", true, true,
         {"session coordinator disconnect timed out after 5s", "session peer close timed out after 5s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showOneDisplay();
        events.clear();
        reports.clear();
        room = std::make_shared<FakeSocket>(clock);
        if (c.displayStopHangs) recordedScreens->withheldStops->insert("display");
        const auto streamsBefore = screens->streams().size();
        auto session = make(live({"view"}), std::nullopt, nullptr, nullptr, room);
        if (c.peerCloseHangs) peer->hangOnClose();
        auto task = run(session->run());
        ASSERT_GT(screens->streams().size(), streamsBefore) << "the display warms before ICE";

        auto end = run(session->finish("done", true, false));
        const auto limit = MacRemoteSession::releaseStepLimit;
        const auto hung = static_cast<int>(c.timedOut.size());
        clock.advance(hung * limit - 1ms);
        EXPECT_FALSE(end.done());
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(room->cancels.empty());
        clock.advance(1ms);
        ASSERT_TRUE(end.done());
        EXPECT_TRUE(end.succeeded());
        EXPECT_TRUE(task.succeeded());
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(closedCode(events[0]), "done");
        EXPECT_EQ(room->closeReasons(), (std::vector<std::string>{"done"}));
        EXPECT_EQ(room->cancels, (std::vector<int>{1000}));
        clock.runUntilIdle();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), "closed/done");
        for (const auto& line : c.timedOut) EXPECT_TRUE(logged(line)) << line;
        EXPECT_TRUE(logged("session resources released code=done"));
        recordedScreens->withheldStops->clear();
    }
}

}  // namespace
}  // namespace lumorra::host
