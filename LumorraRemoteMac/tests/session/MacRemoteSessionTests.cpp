#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/capture/ScriptedScreenCapture.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/input/RecordingInputEventSink.h"
#include "LumorraRemoteMac/capture/HostShareableContentQuery.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"
#include "LumorraRemoteMac/session/HostControlReadyRetryScheduler.h"
#include "LumorraRemoteMac/session/HostSessionDiagnosticJournal.h"
#include "LumorraRemoteMac/session/MacCaptureEventRelay.h"
#include "LumorraRemoteMac/session/MacPrivacyEnvironmentRelay.h"
#include "LumorraRemoteMac/session/MacRemoteSessionParts.h"
#include "LumorraRemoteMac/session/MacTransportEventRelay.h"
#include "LumorraRemoteMac/unlock/HostAutoUnlockCoordinator.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardSession.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalSocket.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteWebRTC/testing/rtc/RecordingPeerConnection.h"
#include "tests/session/FakePeer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace lumorra::host {

// The assembled fields, read on the test thread between the session's steps.
struct MacRemoteSessionProbe {
    using S = MacRemoteSession;
    static const auto& engine(const S& s) { return s.engine_; }
    static const auto& peer(const S& s) { return s.peer_; }
    static const auto& coordinator(const S& s) { return s.coordinator_; }
    static const auto& displayCapture(const S& s) { return s.displayCapture_; }
    static const auto& systemAudioCapture(const S& s) { return s.systemAudioCapture_; }
    static const auto& clipboard(const S& s) { return s.clipboard_; }
    static const auto& privacy(const S& s) { return s.privacy_; }
    static const auto& privacyRelay(const S& s) { return s.privacyRelay_; }
    static const auto& fileTransfer(const S& s) { return s.fileTransfer_; }
    static const auto& relay(const S& s) { return s.relay_; }
    static const auto& captureRelay(const S& s) { return s.captureRelay_; }
    static const auto& autoUnlockContext(const S& s) { return s.autoUnlockContext_; }
    static const auto& autoUnlockCoordinator(const S& s) { return s.autoUnlockCoordinator_; }
    static const auto& generation(const S& s) { return s.generation_; }
    static bool idle(const S& s) {
        return !s.socket_ && !s.stopped_ && !s.runStarted_ && !s.recoveryWatchdog_ && !s.controlReadyRetryScheduler_ &&
               s.signalSocketAttempt_ == 1 && !s.signalKeepaliveTask_ && !s.signalRecoveryTask_ && !s.finishCode_;
    }
    static void setOutage(S& s, bool active, std::uint64_t epoch, std::uint64_t attempt, bool stopped) {
        s.transportOutageActive_ = active;
        s.transportOutageEpoch_ = epoch;
        s.recoveryAttempt_ = attempt;
        s.stopped_ = stopped;
    }
    static auto displaySwitch(const S& s) { return s.makeDisplaySwitchHandler(); }
    static auto publish(const S& s) { return s.makePrivacyPublish(); }
    static void setSocket(S& s, std::shared_ptr<protocol::RemoteSignalSocket> socket) {
        s.signalSocketIdentity_ = socket.get();
        s.socket_ = std::move(socket);
    }
    static void setEndingCode(S& s, std::string code) { s.endingCode_ = std::move(code); }
    static bool hasSocket(const S& s) { return s.socket_ || s.signalSocketIdentity_; }
    static bool stopped(const S& s) { return s.stopped_; }
    static bool hasKeepalive(const S& s) { return bool(s.signalKeepaliveTask_); }
    static bool timeoutApplies(const S& s, HostRecoveryWatchdogToken token) { return s.recoveryTimeoutApplies(token); }
};

namespace {

namespace asio = core::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Probe = MacRemoteSessionProbe;
using protocol::RemoteTransportEvent;
using protocol::RemoteVideoCodec;
using testing::FakePeer;

class RecordingDiag final : public HostDiagLog {
public:
    void log(std::string_view message) override {
        std::scoped_lock hold(lock_);
        lines_.emplace_back(message);
    }
    std::vector<std::string> lines() const {
        std::scoped_lock hold(lock_);
        return lines_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

const std::string kSessionId = "5B0E8C2A-3F4D-4B6A-9C1E-7D2F8A9B0C1D";
const std::string kHostId = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";

HostClaimedSession claimWith(std::vector<std::string> scopes) {
    HostClaimedSession claim;
    claim.id = kSessionId;
    claim.hostId = kHostId;
    claim.scopes = std::move(scopes);
    return claim;
}

RemoteTransportEvent eventOf(std::string generation, RemoteTransportEvent::Kind kind,
                             std::optional<std::vector<std::uint8_t>> fileFrame = std::nullopt) {
    return RemoteTransportEvent(protocol::RemoteConnectionGeneration(std::move(generation)), std::move(kind),
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::move(fileFrame));
}

class MacRemoteSessionTest : public ::testing::Test {
protected:
    MacRemoteSessionServices services() {
        MacRemoteSessionServices s;
        s.pool = runtime.workers();
        s.main = runtime.main();
        s.blocking = runtime.blocking();
        s.clock = &clock;
        s.diag = diag;
        s.paths = std::make_shared<platform::PlatformPaths>(lumorra::testing::pathsIn(home));
        s.standardDefaults = defaults;
        s.hostEncodesHEVC = [this] { return hostHEVC; };
        s.machineId = [this] { return machineId; };
        s.engine.makeFactory = [this](const webrtc::rtc::RtcPeerConnectionFactoryOptions&) { return factory; };
        s.engine.clock = &clock;
        s.engine.log = [](std::string_view) {};
        s.capture.pool = runtime.workers();
        s.capture.blocking = runtime.blocking();
        s.capture.main = runtime.main();
        s.capture.clock = &clock;
        s.capture.log = diag;
        s.capture.content = content;
        s.audio.pool = runtime.workers();
        s.audio.clock = &clock;
        s.audio.log = diag;
        s.files = std::make_shared<HostFileTransferEnvironment>(HostFileTransferEnvironment{
            {runtime.workers(), runtime.blocking(), clock, core::FileSystem::system()},
            runtime.main(), nullptr, diag, defaults, nullptr});
        s.coverShield.main = runtime.main();
        s.coverShield.log = diag;
        s.coverShield.clock = &clock;
        s.inputSink = std::make_shared<lumorra::testing::RecordingInputEventSink>();
        s.windowServer = windowServer;
        s.capture.windowServer = windowServer;
        s.capture.capture = screens;
        s.unlocker.blocking = runtime.blocking();
        s.unlocker.clock = &clock;
        return s;
    }

    std::shared_ptr<MacRemoteSession> make(HostClaimedSession claim, std::optional<std::string> accountHash = {},
                                           std::shared_ptr<HostSessionDiagnosticJournal> journal = nullptr,
                                           std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints = nullptr,
                                           std::shared_ptr<protocol::RemoteSignalSocket> roomSocket = nullptr) {
        auto parts = std::make_shared<MacRemoteSessionParts>(
            services(), [this](std::shared_ptr<webrtc::NativeWebRTCEngine>, protocol::RemoteTransportEventHandler h) {
                peer = std::make_shared<FakePeer>(std::move(h));
                return peer;
            });
        return MacRemoteSession::create(
            parts, std::move(claim), protocol::RemoteQualityProfile::balanced, std::nullopt, std::move(endpoints), nullptr,
            [this](HostSessionStateReporter::Text state, HostSessionStateReporter::Text, HostSessionStateReporter::Text reason) {
                return writeReport(std::move(state), std::move(reason));
            },
            std::move(journal), nullptr, std::move(accountHash), std::move(roomSocket), {},
            [this](MacRemoteSession::Event event) -> asio::awaitable<void> {
                events.push_back(std::move(event));
                co_return;
            });
    }

    asio::awaitable<void> writeReport(HostSessionStateReporter::Text state, HostSessionStateReporter::Text reason) {
        if (hangReports) co_await core::sleep(clock, std::chrono::hours(1));
        reports.push_back(state.value_or("") + "/" + reason.value_or(""));
    }

    template <class T = void>
    lumorra::testing::TestTask<T> run(asio::awaitable<T> op) {
        lumorra::testing::TestTask<T> task(runtime.workers(), std::move(op));
        clock.runUntilIdle();
        return task;
    }

    lumorra::testing::TemporaryHome home;
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::shared_ptr<RecordingDiag> diag = std::make_shared<RecordingDiag>();
    std::shared_ptr<lumorra::testing::MemoryUserDefaults> defaults =
        std::make_shared<lumorra::testing::MemoryUserDefaults>();
    std::shared_ptr<webrtc::rtc::testing::RecordingPeerConnectionFactory> factory =
        std::make_shared<webrtc::rtc::testing::RecordingPeerConnectionFactory>();
    std::shared_ptr<lumorra::testing::ScriptedScreenCapture> screens =
        std::make_shared<lumorra::testing::ScriptedScreenCapture>(runtime.workers());
    std::shared_ptr<lumorra::testing::ScriptedWindowServer> windowServer =
        std::make_shared<lumorra::testing::ScriptedWindowServer>();
    std::shared_ptr<HostShareableContentQuery> content =
        std::make_shared<HostShareableContentQuery>(HostShareableContentQuery::Context{
            screens, windowServer, &clock, diag, runtime.workers(), runtime.blocking()});
    bool hostHEVC = true;
    std::optional<std::string> machineId = std::string(64, 'a');
    std::shared_ptr<FakePeer> peer;
    std::vector<MacRemoteSession::Event> events;
    std::vector<std::string> reports;
    bool hangReports = false;
};

// A signalling socket that records what the session sends and how it closes it; its sends may hang.
class FakeSocket final : public protocol::RemoteSignalSocket {
public:
    explicit FakeSocket(core::Clock& clock) : clock_(clock) {}
    void resume() override {}
    void cancel(int closeCode, std::optional<std::vector<std::uint8_t>> reason) override {
        cancels.push_back(closeCode);
        cancelReasons.push_back(reason);
    }
    asio::awaitable<Message> receive() override;
    asio::awaitable<void> send(Message message) override;
    void sendPing(PongHandler handler) override {
        ++pings;
        if (answerPings) handler(nullptr);
    }
    int pings = 0;
    bool answerPings = true;

    std::vector<std::string> closeReasons() const {
        std::vector<std::string> reasons;
        for (const auto& bytes : sent) {
            auto message = protocol::RemoteSignalCodec::decode(bytes);
            reasons.push_back(std::get<protocol::RemoteSignalMessage::Close>(message.value).reason);
        }
        return reasons;
    }

    bool hangSends = false;
    std::vector<std::vector<std::uint8_t>> sent;
    std::vector<int> cancels;
    std::vector<std::optional<std::vector<std::uint8_t>>> cancelReasons;

private:
    core::Clock& clock_;
};

asio::awaitable<FakeSocket::Message> FakeSocket::receive() {
    co_await core::sleep(clock_, std::chrono::hours(1));
    co_return Message{std::string()};
}

asio::awaitable<void> FakeSocket::send(Message message) {
    if (hangSends) co_await core::sleep(clock_, std::chrono::hours(1));
    sent.push_back(std::get<std::vector<std::uint8_t>>(message));
}

std::string closedCode(const MacRemoteSession::Event& event) {
    return std::get<MacRemoteSession::Event::Closed>(event.value).code;
}

// Which components a claim gets and which codec it runs with.
TEST_F(MacRemoteSessionTest, AssemblyFollowsScopesAndControllerFeatures) {
    struct Case {
        std::string name;
        std::vector<std::string> scopes;
        bool hevc, adaptiveInput, privacy, hostHEVC;
        RemoteVideoCodec codec;
        std::string line;
        bool audio, clipboard, file, curtain;
    };
    const std::vector<Case> cases{
        {"file only", {"file"}, true, true, true, true, RemoteVideoCodec::h264, "session file-only (no media)", false,
         false, true, false},
        {"file among others", {"file", "view"}, true, true, true, true, RemoteVideoCodec::h265,
         "session video codec=h265 controllerHEVC=true", false, false, true, true},
        {"no adaptive input", {"view", "audio", "clipboard"}, true, false, false, true, RemoteVideoCodec::h264,
         "session video codec=h264 controllerHEVC=true", true, true, false, false},
        {"host cannot encode", {"view"}, true, true, true, false, RemoteVideoCodec::h264,
         "session video codec=h264 controllerHEVC=true", false, false, false, true},
        {"controller without HEVC", {"view"}, false, true, false, true, RemoteVideoCodec::h264,
         "session video codec=h264 controllerHEVC=false", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto claim = claimWith(c.scopes);
        claim.supportsHEVC = c.hevc;
        claim.supportsAdaptiveInput = c.adaptiveInput;
        claim.supportsPrivacy = c.privacy;
        hostHEVC = c.hostHEVC;
        const auto before = diag->lines().size();
        auto session = make(claim);
        ASSERT_TRUE(Probe::engine(*session));
        EXPECT_EQ(Probe::engine(*session)->videoCodec(), c.codec);
        EXPECT_TRUE(Probe::displayCapture(*session));
        EXPECT_TRUE(Probe::peer(*session));
        EXPECT_TRUE(Probe::coordinator(*session));
        EXPECT_EQ(bool(Probe::systemAudioCapture(*session)), c.audio);
        EXPECT_EQ(bool(Probe::clipboard(*session)), c.clipboard);
        EXPECT_EQ(bool(Probe::fileTransfer(*session)), c.file);
        EXPECT_EQ(Probe::relay(*session)->fileEngine(Probe::generation(*session)), Probe::fileTransfer(*session));
        EXPECT_EQ(bool(Probe::privacy(*session)), c.curtain);
        EXPECT_EQ(Probe::privacyRelay(*session)->coordinator(), Probe::privacy(*session));
        EXPECT_TRUE(Probe::idle(*session));
        const auto lines = diag->lines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), c.line);
        EXPECT_TRUE(events.empty());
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

TEST_F(MacRemoteSessionTest, ARecoveryTimeOutAppliesOnlyToTheCurrentOutageAndAttempt) {
    auto session = make(claimWith({"view"}));
    Probe::setOutage(*session, true, 2, 3, false);
    EXPECT_TRUE(Probe::timeoutApplies(*session, {2, 3}));
    EXPECT_FALSE(Probe::timeoutApplies(*session, {1, 3}));
    EXPECT_FALSE(Probe::timeoutApplies(*session, {2, 2}));
    Probe::setOutage(*session, false, 2, 3, false);
    EXPECT_FALSE(Probe::timeoutApplies(*session, {2, 3}));
    Probe::setOutage(*session, true, 2, 3, true);
    EXPECT_FALSE(Probe::timeoutApplies(*session, {2, 3}));
}

TEST_F(MacRemoteSessionTest, TheFrameHandlerOffersEveryFrameToTheAgentMailbox) {
    auto session = make(claimWith({"view"}));
    auto mailbox = std::make_shared<HostAgentFrameMailbox>();
    auto handler = MacRemoteSession::makeFrameHandler(mailbox, Probe::engine(*session)->videoSource());
    HostCapturedFrame frame;
    frame.display.id = "1";
    frame.timestampNs = 5;
    handler(frame, std::nullopt, ignoreEncodedFrameMarker());
    EXPECT_FALSE(mailbox->take());
    mailbox->request("1");
    handler(frame, 7u, ignoreEncodedFrameMarker());
    EXPECT_EQ(mailbox->take(), frame);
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

TEST_F(MacRemoteSessionTest, AWithheldPongEndsTheSessionTwentySecondsIn) {
    auto session = make(claimWith({"view"}));
    auto socket = std::make_shared<FakeSocket>(clock);
    socket->answerPings = false;
    Probe::setSocket(*session, socket);
    session->startSignalKeepalive(socket, Probe::generation(*session), false);
    clock.advance(19s);
    EXPECT_FALSE(Probe::stopped(*session));
    clock.advance(1s);
    EXPECT_TRUE(Probe::stopped(*session));
    ASSERT_TRUE(session->finishCode());
    EXPECT_EQ(socket->cancels, (std::vector<int>{1000}));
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
