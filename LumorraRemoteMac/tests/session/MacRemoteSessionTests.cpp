#include "tests/session/MacRemoteSessionFixture.h"

#include "LumorraCore/testing/RunUntil.h"
#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardCodec.h"
#include "tests/agent/HostAgentFrameMailboxProbe.h"

#include <boost/asio/ip/tcp.hpp>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace sessiontest;
using Probe = MacRemoteSessionProbe;

// Which components a claim gets and which codec it runs with, read where the controller or the
// capture service sees them: the peer's configuration, the capture streams, the clipboard's answer to
// the controller's hello and the privacy state published once control is ready.
TEST_F(MacRemoteSessionTest, AssemblyFollowsScopesAndControllerFeatures) {
    struct Case {
        std::string name;
        std::vector<std::string> scopes;
        bool hevc, adaptiveInput, privacy, hostHEVC;
        std::string line;
        bool audio, clipboard, file, curtain;
    };
    const std::vector<Case> cases{
        {"file only", {"file"}, true, true, true, true, "session file-only (no media)", false, false, true, false},
        {"file among others", {"file", "view", "input"}, true, true, true, true,
         "session video codec=h265 controllerHEVC=true", false, false, true, true},
        {"no adaptive input", {"view", "input", "audio", "clipboard"}, true, false, false, true,
         "session video codec=h264 controllerHEVC=true", true, true, false, false},
        {"host cannot encode", {"view", "input"}, true, true, true, false,
         "session video codec=h264 controllerHEVC=true", false, false, false, true},
        {"controller without HEVC", {"view", "input"}, false, true, false, true,
         "session video codec=h264 controllerHEVC=false", false, false, false, false},
    };
    showOneDisplay();
    const auto audioStreams = [this] {
        const auto streams = screens->streams();
        return std::count_if(streams.begin(), streams.end(),
                             [](const auto& stream) { return stream->configuration().capturesAudio; });
    };
    const auto privacyStates = [this] {
        const auto sent = peer->hostMessages();
        return std::count_if(sent.begin(), sent.end(), [](const protocol::RemoteHostMessage& m) {
            return std::holds_alternative<protocol::RemoteHostMessage::PrivacyState>(m.value);
        });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        auto claim = claimWith(c.scopes);
        claim.supportsHEVC = c.hevc;
        claim.supportsAdaptiveInput = c.adaptiveInput;
        claim.supportsPrivacy = c.privacy;
        claim.signalTokenExpiresAt =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall().time_since_epoch()).count() + 3'600'000;
        hostHEVC = c.hostHEVC;
        const auto before = diag->lines().size();
        auto room = std::make_shared<FakeSocket>(clock);
        auto session = make(claim, std::nullopt, nullptr, nullptr, room);
        // Built, and nothing started yet.
        const auto lines = diag->lines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), c.line);
        EXPECT_TRUE(peer->connects().empty());
        EXPECT_EQ(session->elapsedMs(), -1);
        EXPECT_TRUE(events.empty());

        const auto audioBefore = audioStreams();
        lumorra::testing::TestTask<void> running(runtime.workers(), session->run());
        clock.runUntilIdle();
        ASSERT_EQ(peer->connects().size(), 1u);
        EXPECT_EQ(peer->connects()[0].opensFileChannel, c.file);
        const bool fileOnly = c.scopes == std::vector<std::string>{"file"};
        EXPECT_EQ(peer->connects()[0].sendsMedia, !fileOnly);
        if (!fileOnly) {
            peer->emit(RemoteTransportEvent(Probe::generation(*session), RemoteTransportEvent::Kind::connected()));
            clock.runUntilIdle();
            ASSERT_TRUE(session->streamingStarted());
        }
        EXPECT_EQ(audioStreams() - audioBefore, c.audio ? 1 : 0);

        const auto hello = protocol::RemoteClipboardCodec::encode(
            protocol::RemoteClipboardFrame{protocol::RemoteClipboardHello(true)});
        peer->emit(RemoteTransportEvent(Probe::generation(*session), RemoteTransportEvent::Kind::clipboard(),
                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, hello));
        clock.runUntilIdle();
        const auto traced = diag->lines();
        EXPECT_EQ(std::count(traced.begin() + static_cast<std::ptrdiff_t>(before), traced.end(), "clipboard available=true"),
                  c.clipboard ? 1 : 0);
        EXPECT_EQ(privacyStates() > 0, c.curtain);

        EXPECT_TRUE(run(session->finish("done", false, false)).succeeded());
        EXPECT_TRUE(running.succeeded());
    }
}

TEST_F(MacRemoteSessionTest, AutoUnlockNeedsTheAccountHashAndAMachineId) {
    const std::string hash(64, 'b');
    EXPECT_EQ(Probe::autoUnlockContext(*make(claimWith({"view"}), hash)),
              (AutoUnlockCredentialContext{hash, std::string(64, 'a')}));
    EXPECT_FALSE(Probe::autoUnlockContext(*make(claimWith({"view"}))));
    machineId.reset();
    EXPECT_FALSE(Probe::autoUnlockContext(*make(claimWith({"view"}), hash)));

    const auto session = make(claimWith({"view"}));
    EXPECT_EQ(Probe::autoUnlockCoordinator(*session)->limits(), (HostAutoUnlockLimits{3, 600, 2, 600}));
}

TEST_F(MacRemoteSessionTest, TheJournalHearsSignalingAtOnce) {
    auto journal = HostSessionDiagnosticJournal::create(home.path() / "journal.json", clock.wall(), std::nullopt,
                                                        runtime.blocking(), clock);
    auto session = make(claimWith({"view"}), std::nullopt, journal);
    const auto entries = journal->snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].sessionId, kSessionId);
    EXPECT_EQ(entries[0].hostId, kHostId);
    EXPECT_EQ(entries[0].state, "signaling");
}

TEST_F(MacRemoteSessionTest, PeerEventsAreDroppedUntilAHandlerIsInstalled) {
    auto session = make(claimWith({"view"}));
    peer->emit(eventOf(kSessionId, RemoteTransportEvent::Kind::connected()));
    clock.runUntilIdle();

    std::vector<std::string> seen;
    Probe::relay(*session)->setHandler([&seen](RemoteTransportEvent event) -> asio::awaitable<void> {
        seen.push_back(event.kind().rawValue);
        co_return;
    });
    peer->emit(eventOf(kSessionId, RemoteTransportEvent::Kind::connected()));
    // File frames never reach the handler, whichever generation they carry.
    peer->emit(eventOf(kSessionId, RemoteTransportEvent::Kind::fileFrame(), std::vector<std::uint8_t>{1}));
    peer->emit(eventOf("other", RemoteTransportEvent::Kind::fileFrame(), std::vector<std::uint8_t>{1}));
    clock.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"connected"}));
}

TEST_F(MacRemoteSessionTest, FileFramesGoOnlyToTheEngineOfTheSessionsGeneration) {
    auto session = make(claimWith({"file"}));
    const auto& relay = Probe::relay(*session);
    ASSERT_TRUE(Probe::fileTransfer(*session));
    EXPECT_EQ(relay->fileEngine(protocol::RemoteConnectionGeneration(kSessionId)), Probe::fileTransfer(*session));
    EXPECT_FALSE(relay->fileEngine(protocol::RemoteConnectionGeneration("session-0")));
    relay->setFileSink(std::nullopt);
    EXPECT_FALSE(relay->fileEngine(protocol::RemoteConnectionGeneration(kSessionId)));
}

TEST_F(MacRemoteSessionTest, RelayHandlersMayReenterTheirRelay) {
    auto session = make(claimWith({"view"}));
    const auto relay = Probe::relay(*session);
    int calls = 0;
    // The handlers reach their relay by reference: one holding its own relay would keep it alive for ever.
    relay->setHandler([&calls, &relay](RemoteTransportEvent event) -> asio::awaitable<void> {
        if (++calls == 1) {
            relay->setFileSink(std::nullopt);
            co_await relay->emit(std::move(event));
        }
    });
    auto task = run(relay->emit(eventOf(kSessionId, RemoteTransportEvent::Kind::metrics())));
    EXPECT_TRUE(task.succeeded());
    EXPECT_EQ(calls, 2);

    const auto captureRelay = Probe::captureRelay(*session);
    int captureCalls = 0;
    captureRelay->setHandler([&captureCalls, &captureRelay](HostCaptureRuntimeEvent event) -> asio::awaitable<void> {
        if (++captureCalls == 1) co_await captureRelay->emit(std::move(event));
    });
    auto captured = run(captureRelay->emit(HostCaptureRuntimeEvent::recovered()));
    EXPECT_TRUE(captured.succeeded());
    EXPECT_EQ(captureCalls, 2);
}

TEST_F(MacRemoteSessionTest, CompanionsAreBuiltOnceAndHoldTheSessionWeakly) {
    auto session = make(claimWith({"view"}));
    const auto watchdog = session->recoveryWatchdog();
    EXPECT_EQ(session->recoveryWatchdog(), watchdog);
    const auto scheduler = session->controlReadyRetryScheduler();
    EXPECT_EQ(session->controlReadyRetryScheduler(), scheduler);

    // A time-out reaching a session that is gone does nothing.
    run(watchdog->arm({1, 1}, 30s));
    run(scheduler->arm({1, 1}, 1));
    std::weak_ptr<MacRemoteSession> weak = session;
    session.reset();
    EXPECT_TRUE(weak.expired());
    clock.advance(31s);
    EXPECT_FALSE(run(watchdog->armedToken()).value());
}

TEST_F(MacRemoteSessionTest, TheFrameHandlerOffersEveryFrameToTheAgentMailbox) {
    auto session = make(claimWith({"view"}));
    auto mailbox = std::make_shared<HostAgentFrameMailbox>();
    auto handler = MacRemoteSession::makeFrameHandler(mailbox, Probe::engine(*session)->videoSource());
    HostCapturedFrame frame;
    frame.display.id = "1";
    frame.timestampNs = 5;
    frame.hasNewContent = true;
    handler(frame, std::nullopt, ignoreEncodedFrameMarker());
    EXPECT_FALSE(HostAgentFrameMailboxProbe::take(*mailbox));
    HostAgentFrameMailboxProbe::request(*mailbox, "1");
    handler(frame, 7u, ignoreEncodedFrameMarker());
    EXPECT_EQ(HostAgentFrameMailboxProbe::take(*mailbox), frame);
}

TEST_F(MacRemoteSessionTest, ADisplaySwitchReportsTheCatalogueThenTheActiveDisplay) {
    platform::ShareableContent displays;
    displays.displays = {{.displayID = 1, .width = 100, .height = 50, .frame = {0, 0, 100, 50}},
                         {.displayID = 2, .width = 80, .height = 40, .frame = {100, 0, 80, 40}}};
    screens->setContent(displays);
    windowServer->mainDisplay = 1;
    HostDisplayGeometry second;
    second.id = "2";

    auto claim = claimWith({"view"});
    auto without = make(claim);
    EXPECT_TRUE(run(Probe::displaySwitch(*without)(second, 9)).succeeded());
    EXPECT_TRUE(peer->hostMessages().empty());

    claim.supportsDisplaySwitch = true;
    auto session = make(claim);
    EXPECT_TRUE(run(Probe::displaySwitch(*session)(second, 9)).succeeded());
    auto sent = peer->hostMessages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<protocol::RemoteHostMessage::DisplayList>(sent[0].value).activeId, "2");
    EXPECT_EQ(sent[1], (protocol::RemoteHostMessage{protocol::RemoteHostMessage::DisplayActive{"2", 9u}}));
    EXPECT_EQ(diag->lines().back(), "display list reported count=2");

    // A display the catalogue does not hold is neither listed nor announced, and leaves no line.
    HostDisplayGeometry gone;
    gone.id = "7";
    const auto linesBefore = diag->lines().size();
    EXPECT_TRUE(run(Probe::displaySwitch(*session)(gone, 10)).succeeded());
    EXPECT_EQ(peer->hostMessages().size(), 2u);
    EXPECT_EQ(diag->lines().size(), linesBefore);

    // A failed send of the list is traced with its public code and nothing more is sent.
    peer->failHostMessagesWith(std::make_exception_ptr(protocol::RemoteTransportError::closed()));
    EXPECT_TRUE(run(Probe::displaySwitch(*session)(second, 11)).succeeded());
    EXPECT_EQ(diag->lines().back(), "display list report failed: remote_transport_closed");
}

TEST_F(MacRemoteSessionTest, APrivacyStateThatCannotBeSentIsTraced) {
    auto claim = claimWith({"view"});
    claim.supportsPrivacy = true;
    auto session = make(claim);
    protocol::RemotePrivacyState state;
    EXPECT_TRUE(run(Probe::publish(*session)(state)).succeeded());
    ASSERT_EQ(peer->hostMessages().size(), 1u);
    EXPECT_EQ(peer->hostMessages()[0], (protocol::RemoteHostMessage{protocol::RemoteHostMessage::PrivacyState{state}}));

    peer->failHostMessagesWith(std::make_exception_ptr(core::Error("native")));
    EXPECT_TRUE(run(Probe::publish(*session)(state)).succeeded());
    EXPECT_EQ(diag->lines().back(), "privacy state send failed: remote_host_session_failed");
}

TEST_F(MacRemoteSessionTest, ALaterFinishKeepsTheFirstCodeAndWaitsForIt) {
    auto session = make(claimWith({"view"}));
    auto socket = std::make_shared<FakeSocket>(clock);
    socket->hangSends = true;
    Probe::setSocket(*session, socket);
    lumorra::testing::TestTask<void> first(runtime.workers(), session->finish("first_code", true, false));
    lumorra::testing::TestTask<void> second(runtime.workers(), session->finish("second_code", true, false));
    clock.runUntilIdle();
    EXPECT_FALSE(first.done());
    EXPECT_FALSE(second.done());  // waits for the first, whose close message hangs
    clock.advance(250ms);         // the close send is abandoned
    EXPECT_TRUE(first.succeeded());
    EXPECT_TRUE(second.succeeded());
    EXPECT_EQ(session->finishCode(), "first_code");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(closedCode(events[0]), "first_code");
    EXPECT_EQ(socket->cancels, (std::vector<int>{1000}));
    EXPECT_EQ(socket->cancelReasons[0], std::nullopt);
    EXPECT_FALSE(Probe::hasSocket(*session));
    EXPECT_EQ(peer->closes(), 1);
    EXPECT_EQ(reports, (std::vector<std::string>{"closed/first_code"}));
    const auto lines = diag->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "session finish code=first_code notifyPeer=true"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "session resources released code=first_code"), lines.end());
}

TEST_F(MacRemoteSessionTest, TheEndCodeIsCarriedWholeToTheRuntimeAndCutForThePeer) {
    struct Case {
        std::string name;
        std::optional<std::string> endingCode;
        std::string code;
        std::string finishCode, closeReason;
    };
    const std::string seventy(70, 'x');
    const std::vector<Case> cases{
        {"ending code wins", std::string("ending_code"), "asked_code", "ending_code", "ending_code"},
        {"seventy characters", std::nullopt, seventy, seventy, std::string(64, 'x')},
        {"empty", std::nullopt, "", "", "host_disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        reports.clear();
        auto session = make(claimWith({"view"}));
        if (c.endingCode) Probe::setEndingCode(*session, *c.endingCode);
        auto socket = std::make_shared<FakeSocket>(clock);
        Probe::setSocket(*session, socket);
        EXPECT_TRUE(run(session->finish(c.code, true, false)).succeeded());
        EXPECT_EQ(session->finishCode(), c.finishCode);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(closedCode(events[0]), c.finishCode);
        EXPECT_EQ(socket->closeReasons(), (std::vector<std::string>{c.closeReason}));
        EXPECT_EQ(reports, (std::vector<std::string>{"closed/" + c.closeReason}));
    }
}

TEST_F(MacRemoteSessionTest, ACloseMessageGoesOnlyWhenAskedAndOnlyOnASocket) {
    auto quiet = make(claimWith({"view"}));
    auto socket = std::make_shared<FakeSocket>(clock);
    Probe::setSocket(*quiet, socket);
    EXPECT_TRUE(run(quiet->finish("done", false, false)).succeeded());
    EXPECT_TRUE(socket->sent.empty());
    EXPECT_EQ(socket->cancels, (std::vector<int>{1000}));

    auto withoutSocket = make(claimWith({"view"}));
    EXPECT_TRUE(run(withoutSocket->finish("done", true, false)).succeeded());
    EXPECT_TRUE(Probe::stopped(*withoutSocket));
    EXPECT_EQ(withoutSocket->finishCode(), "done");
}

TEST_F(MacRemoteSessionTest, OnlyALocalCaptureFailureWaitsForTheFinalReport) {
    hangReports = true;
    auto ordinary = make(claimWith({"view"}));
    EXPECT_TRUE(run(ordinary->finish("done", false, false)).succeeded());
    EXPECT_FALSE(ordinary->finishWasLocalCaptureFailure());

    auto captureLost = make(claimWith({"view"}));
    lumorra::testing::TestTask<void> task(runtime.workers(), captureLost->finish("capture_gone", false, true));
    clock.runUntilIdle();
    EXPECT_FALSE(task.done());
    clock.advance(2s);
    EXPECT_TRUE(task.succeeded());
    EXPECT_TRUE(captureLost->finishWasLocalCaptureFailure());
    EXPECT_EQ(diag->lines().back(), "session state report flush pending before host recycle");
    clock.advance(std::chrono::hours(2));  // let the hung writes go
}

TEST_F(MacRemoteSessionTest, AnnouncingARestartToAControllerWithoutRestartsSaysThePeerClosed) {
    auto session = make(claimWith({"view"}));
    auto socket = std::make_shared<FakeSocket>(clock);
    Probe::setSocket(*session, socket);
    EXPECT_TRUE(run(session->announceEnd("host_restarting")).succeeded());
    EXPECT_EQ(socket->closeReasons(), (std::vector<std::string>{"webrtc_peer_closed"}));
    EXPECT_EQ(reports, (std::vector<std::string>{"closed/webrtc_peer_closed"}));
    EXPECT_FALSE(Probe::stopped(*session));
    // The report that finish queues afterwards is ignored: the announced reason stays.
    EXPECT_TRUE(run(session->finish("host_restarting", false, false)).succeeded());
    EXPECT_EQ(reports, (std::vector<std::string>{"closed/webrtc_peer_closed"}));

    hangReports = true;
    auto hung = make(claimWith({"view"}));
    lumorra::testing::TestTask<void> task(runtime.workers(), hung->announceEnd("host_restarting"));
    clock.runUntilIdle();
    EXPECT_FALSE(task.done());
    clock.advance(1500ms);
    EXPECT_TRUE(task.succeeded());
    EXPECT_EQ(diag->lines().back(), "session end report pending code=webrtc_peer_closed");
    clock.advance(std::chrono::hours(2));
}

TEST_F(MacRemoteSessionTest, ElapsedTimeIsUnknownBeforeTheRun) {
    EXPECT_EQ(make(claimWith({"view"}))->elapsedMs(), -1);
    EXPECT_EQ(MacRemoteSession::closeReason(std::string(63, 'a') + "\xc3\xa9"), std::string(63, 'a'));
    EXPECT_EQ(MacRemoteSession::traceSafe("a\nb\x7f"), "a?b?");
}

TEST_F(MacRemoteSessionTest, TheSignallingRequestNamesTheSessionBelowTheBaseURL) {
    struct Case {
        std::string base, url;
    };
    const std::string query = "?sessionId=" + kSessionId + "&role=host&generation=" + kSessionId;
    const std::vector<Case> cases{
        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/api/v1/remote/signal" + query},
        {"http://localhost:8080/", "ws://localhost:8080/api/v1/remote/signal" + query},
        {"http://example.test", "wss://example.test/api/v1/remote/signal" + query},
        {"https://example.test/prefix", "wss://example.test/prefix/api/v1/remote/signal" + query},
        {"example.test:9000", "wss://example.test:9000/api/v1/remote/signal" + query},
        {"https://example.test/?a=1&sessionId=old", "wss://example.test/api/v1/remote/signal" + query},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto session = make(claimWith({"view"}), std::nullopt, nullptr,
                            std::make_shared<protocol::RemoteControlPlaneEndpoints>(std::vector<std::string>{c.base},
                                                                                    clock, [](const std::string&) {}));
        const auto request = session->signalRequest("token-1");
        EXPECT_EQ(request.url, c.url);
        EXPECT_EQ(request.headers, (core::HttpHeaders{{"Authorization", "Bearer token-1"},
                                                      {"X-Lumorra-Signal-Receipts", "1"}}));
        EXPECT_EQ(request.timeout, std::optional<core::Duration>(15s));
    }
    auto broken = make(claimWith({"view"}), std::nullopt, nullptr,
                       std::make_shared<protocol::RemoteControlPlaneEndpoints>(std::vector<std::string>{"http://"}, clock,
                                                                               [](const std::string&) {}));
    try {
        (void)broken->signalRequest("token-1");
        ADD_FAILURE() << "no error";
    } catch (const HostControlPlaneError& error) {
        EXPECT_EQ(error.code(), "remote_host_control_invalid_input");
    }
}

TEST_F(MacRemoteSessionTest, AnOwnSocketWhoseOpeningIsNeverAnsweredFailsAfterFifteenSeconds) {
    // A listener that takes the connection and never answers the opening request.
    asio::ip::tcp::acceptor listener(runtime.workerContext(), {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket accepted(runtime.workerContext());
    bool connected = false;
    listener.async_accept(accepted, [&connected](const boost::system::error_code& error) { connected = !error; });
    core::WebSocketClient::Options options;
    options.network.clock = &clock;
    webSockets = std::make_shared<core::WebSocketClient>(options);
    const std::string base = "http://127.0.0.1:" + std::to_string(listener.local_endpoint().port());
    auto session = make(claimWith({"view"}), std::nullopt, nullptr,
                        std::make_shared<protocol::RemoteControlPlaneEndpoints>(std::vector<std::string>{base}, clock,
                                                                                [](const std::string&) {}));
    auto socket = session->makeSignalTask("token-1");
    socket->resume();
    lumorra::testing::TestTask<protocol::RemoteSignalSocket::Message> read(runtime.workers(), socket->receive());
    lumorra::testing::runUntil(runtime.workerContext(), [&] { return connected; });
    clock.advance(14s);
    EXPECT_FALSE(read.done());
    clock.advance(1s);
    lumorra::testing::runUntil(runtime.workerContext(), [&] { return read.done(); });
    try {
        std::rethrow_exception(read.error());
    } catch (const core::URLError& error) {
        EXPECT_EQ(error.urlCode(), core::URLErrorCode::timedOut);
    } catch (...) {
        ADD_FAILURE() << "not a URL error: " << lumorra::testing::errorCode(read.error());
    }
}

TEST_F(MacRemoteSessionTest, TheKeepalivePingsItsOwnSocketEveryFifteenSeconds) {
    auto session = make(claimWith({"view"}));
    auto socket = std::make_shared<FakeSocket>(clock);
    session->startSignalKeepalive(socket, Probe::generation(*session), false);
    clock.runUntilIdle();
    EXPECT_EQ(socket->pings, 0);
    clock.advance(15s);
    EXPECT_EQ(socket->pings, 1);
    clock.advance(15s);
    EXPECT_EQ(socket->pings, 2);

    auto probed = std::make_shared<FakeSocket>(clock);
    session->startSignalKeepalive(probed, Probe::generation(*session), true);  // replaces the first
    clock.runUntilIdle();
    EXPECT_EQ(probed->pings, 1);
    EXPECT_EQ(diag->lines().back(), "signal socket reachable");
    clock.advance(15s);
    EXPECT_EQ(socket->pings, 2);
    EXPECT_EQ(probed->pings, 2);
    EXPECT_FALSE(Probe::stopped(*session));
}

TEST_F(MacRemoteSessionTest, AWithheldPongRetiresTheSocketTwentySecondsIn) {
    auto session = make(claimWith({"view"}));
    auto socket = std::make_shared<FakeSocket>(clock);
    socket->answerPings = false;
    Probe::setSocket(*session, socket);
    session->startSignalKeepalive(socket, Probe::generation(*session), false);
    clock.advance(19s);
    EXPECT_EQ(Probe::socket(*session), socket);
    clock.advance(1s);
    // Only the socket goes (close 1001); signalling recovery takes over and the session runs on.
    EXPECT_FALSE(Probe::socket(*session));
    EXPECT_FALSE(Probe::hasKeepalive(*session));
    EXPECT_FALSE(Probe::stopped(*session));
    EXPECT_EQ(socket->cancels, (std::vector<int>{1001}));
    EXPECT_TRUE(run(session->finish("done", false, false)).succeeded());
}

TEST_F(MacRemoteSessionTest, TheRoomsSocketHasNoKeepaliveOfTheSession) {
    auto room = std::make_shared<FakeSocket>(clock);
    auto session = make(claimWith({"view"}), std::nullopt, nullptr, nullptr, room);
    auto own = std::make_shared<FakeSocket>(clock);
    session->startSignalKeepalive(own, Probe::generation(*session), false);
    EXPECT_TRUE(Probe::hasKeepalive(*session));
    session->startSignalKeepalive(room, Probe::generation(*session), true);
    EXPECT_FALSE(Probe::hasKeepalive(*session));
    clock.advance(31s);
    EXPECT_EQ(room->pings, 0);
    EXPECT_EQ(own->pings, 0);

    EXPECT_TRUE(run(session->sendRoomJoin(room)).succeeded());
    ASSERT_EQ(room->sent.size(), 1u);
    const auto join = protocol::RemoteSignalCodec::decode(room->sent[0]);
    EXPECT_EQ(std::get<protocol::RemoteSignalMessage::Join>(join.value),
              (protocol::RemoteSignalMessage::Join{kSessionId, kSessionId, std::nullopt}));
}

TEST_F(MacRemoteSessionTest, ClipboardEventsBecomeTraceLinesWithoutContent) {
    using E = protocol::RemoteClipboardEvent;
    RecordingDiag lines;
    for (const E& event :
         {E{E::Availability{true}}, E{E::Received{"public.utf8-plain-text", 12}},
          E{E::ReceiveFailed{protocol::RemoteClipboardReason::tooLarge()}}, E{E::Delivered{"change-1", true}},
          E{E::SendFailed{std::string("change-2"), protocol::RemoteClipboardReason::disabled(), false}},
          E{E::PeerSkipped{"public.png", 9, protocol::RemoteClipboardReason::unsupportedType()}}}) {
        MacRemoteSession::logClipboardEvent(lines, event);
    }
    EXPECT_EQ(lines.lines(), (std::vector<std::string>{
                                 "clipboard available=true",
                                 "clipboard received type=public.utf8-plain-text bytes=12",
                                 "clipboard receive failed reason=too_large",
                                 "clipboard delivered",
                                 "clipboard send failed reason=disabled",
                                 "clipboard peer skipped reason=unsupported_type bytes=9",
                             }));
}

}  // namespace
}  // namespace lumorra::host
