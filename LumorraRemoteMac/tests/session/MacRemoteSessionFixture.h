#pragma once

#include "LumorraRemoteMac/session/MacRemoteSession.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/capture/ScriptedScreenCapture.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/input/RecordingInputEventSink.h"
#include "LumorraPlatform/testing/input/SettableCursorSource.h"
#include "LumorraRemoteMac/input/HostCursorAppearance.h"
#include "LumorraRemoteMac/capture/HostShareableContentQuery.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteMac/agent/HostAgentContextProbe.h"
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
#include "LumorraRemoteWebRTC/diagnostics/WebRTCConnectionDiagnostics.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"
#include "LumorraPlatform/testing/audio/FakeAudioOutputDevices.h"
#include "tests/session/FakePeer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lumorra::host {

// The assembled fields, read and set on the test thread between the session's steps.
struct MacRemoteSessionProbe {
    using S = MacRemoteSession;
    template <class T>
    using awaitable = core::asio::awaitable<T>;
    static const auto& engine(const S& s) { return s.engine_; }
    static const auto& coordinator(const S& s) { return s.coordinator_; }
    static const auto& displayCapture(const S& s) { return s.displayCapture_; }
    static const auto& systemAudioCapture(const S& s) { return s.systemAudioCapture_; }
    static const auto& clipboard(const S& s) { return s.clipboard_; }
    static const auto& privacy(const S& s) { return s.privacy_; }
    static const auto& fileTransfer(const S& s) { return s.fileTransfer_; }
    static const auto& relay(const S& s) { return s.relay_; }
    static const auto& captureRelay(const S& s) { return s.captureRelay_; }
    static const auto& autoUnlockContext(const S& s) { return s.autoUnlockContext_; }
    static const auto& autoUnlockCoordinator(const S& s) { return s.autoUnlockCoordinator_; }
    static const auto& generation(const S& s) { return s.generation_; }
    // Sets the outage and attempt numbers that fence control-ready retries and signal sends. Outage
    // events are handled one at a time, so none can move them in the middle of a reconnection, and a
    // session that is not running has no handler to take them.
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
    static const auto& socket(const S& s) { return s.socket_; }
    static const auto& offerReceipt(const S& s) { return s.offerReceipt_; }
    static bool stopped(const S& s) { return s.stopped_; }
    static bool hasKeepalive(const S& s) { return bool(s.signalKeepaliveTask_); }
    static const auto& controlReadyRetryScheduler(S& s) { return s.controlReadyRetryScheduler(); }
    static const auto& transportPath(const S& s) { return s.transportPath_; }
    static auto wallpaperAttempts(const S& s) { return s.wallpaperAttempts_; }
    static void setInputPermissionSuspended(S& s, bool suspended) { s.inputPermissionSuspended_ = suspended; }
    static const auto& remoteHeldButtons(const S& s) { return s.remoteHeldButtons_; }
    // Runs the display-switch failure handling on the session's strand.
    static awaitable<void> displaySwitchFailed(std::shared_ptr<S> s, std::exception_ptr failure) {
        auto op = [s, failure]() { return s->displaySwitchFailed(failure); };
        return core::call(s->strand(), std::move(op));
    }
};

// Drives the recovery's pieces on the session's strand.
struct MacRemoteSessionRecoveryProbe {
    using S = MacRemoteSession;
    static void record(S& s, const protocol::RemoteSignalMessage& message) { s.directSignalReplay_.record(message); }
    static const core::TaskGroup* recoveryTask(const S& s) { return s.signalRecoveryTask_.get(); }
    static core::asio::awaitable<void> replay(std::shared_ptr<S> s, std::shared_ptr<protocol::RemoteSignalSocket> socket) {
        auto op = [s, socket]() { return s->replayDirectSignals(socket); };
        return core::call(s->strand(), std::move(op));
    }
    static void startRecovery(S& s) { s.startSignalRecovery(); }
};

namespace sessiontest {

namespace asio = core::asio;
namespace fs = std::filesystem;
using protocol::RemoteTransportEvent;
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

inline const std::string kSessionId = "5B0E8C2A-3F4D-4B6A-9C1E-7D2F8A9B0C1D";
inline const std::string kHostId = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";

inline HostClaimedSession claimWith(std::vector<std::string> scopes) {
    HostClaimedSession claim;
    claim.id = kSessionId;
    claim.hostId = kHostId;
    claim.scopes = std::move(scopes);
    return claim;
}

RemoteTransportEvent eventOf(std::string generation, RemoteTransportEvent::Kind kind,
                             std::optional<std::vector<std::uint8_t>> fileFrame = std::nullopt);

// A signalling socket that records what the session sends and how it closes it; its sends may hang
// or fail, and its reads take what the test delivers (a cancel fails them).
class FakeSocket final : public protocol::RemoteSignalSocket {
public:
    explicit FakeSocket(lumorra::testing::ManualClock& clock) : clock_(clock) {}
    void resume() override { ++resumes; }
    void cancel(int closeCode, std::optional<std::vector<std::uint8_t>> reason) override {
        cancels.push_back(closeCode);
        cancelReasons.push_back(reason);
        incoming.close(std::make_exception_ptr(core::URLError(core::URLErrorCode::cancelled)));
    }
    void deliver(Message message) { incoming.send(std::move(message)); }
    void failReads(std::exception_ptr error) { incoming.close(std::move(error)); }
    asio::awaitable<Message> receive() override;
    asio::awaitable<void> send(Message message) override;
    void sendPing(PongHandler handler) override {
        ++pings;
        if (answerPings) handler(nullptr);
    }
    int pings = 0;
    bool answerPings = true;

    // The reasons of the close messages among the sent ones.
    std::vector<std::string> closeReasons() const {
        std::vector<std::string> reasons;
        for (const auto& bytes : sent) {
            auto message = protocol::RemoteSignalCodec::decode(bytes);
            if (const auto* close = std::get_if<protocol::RemoteSignalMessage::Close>(&message.value)) {
                reasons.push_back(close->reason);
            }
        }
        return reasons;
    }

    bool hangSends = false;
    std::exception_ptr sendFailure;
    std::function<void()> onSend;  // after each recorded send
    int resumes = 0;
    std::vector<std::vector<std::uint8_t>> sent;
    std::vector<int> cancels;
    std::vector<std::optional<std::vector<std::uint8_t>>> cancelReasons;

private:
    lumorra::testing::ManualClock& clock_;
    core::Mailbox<Message> incoming;
};

std::string closedCode(const MacRemoteSession::Event& event);

// A foreground probe whose answer and delay the test scripts; it notes when each read began and what
// it was asked. The delay passes on the test's manual clock, never in real time.
class ScriptedAgentProbe final : public HostAgentContextProbe {
public:
    ScriptedAgentProbe(lumorra::testing::ManualClock& clock, std::optional<std::string> deviceId)
        : deviceId(std::move(deviceId)), clock_(clock) {}
    asio::awaitable<std::optional<protocol::RemoteAgentContext>> read(
        std::string displayId, bool includeSession, std::shared_ptr<HostAgentFrameMailbox> frames,
        std::optional<protocol::RemoteAgentBindingRequest> binding) override;
    std::optional<std::string> readDeviceId() override { return deviceId; }

    std::size_t reads() const {
        std::scoped_lock hold(lock);
        return readsAt.size();
    }

    std::optional<std::string> deviceId;
    std::optional<protocol::RemoteAgentContext> answer;
    core::Duration delay{};
    mutable std::mutex lock;
    std::vector<core::UptimePoint> readsAt;
    std::vector<bool> bindings;
    std::vector<std::string> displays;
    std::vector<bool> includedSessions;
    std::vector<bool> withFrames;

private:
    lumorra::testing::ManualClock& clock_;
};

// Notes, in one sequence, which kind of capture stream (audio or display) was asked to stop; the
// scripted capture underneath does the rest. A stop of a kind in `withheldStops` never completes, as a
// stuck capture service's would.
class ReleaseRecordingCapture final : public platform::ScreenCaptureService {
public:
    ReleaseRecordingCapture(std::shared_ptr<platform::ScreenCaptureService> inner,
                            std::function<void(std::string)> record)
        : inner_(std::move(inner)), record_(std::move(record)) {}

    std::shared_ptr<std::set<std::string>> withheldStops = std::make_shared<std::set<std::string>>();

    asio::awaitable<platform::ShareableContent> shareableContent() override { return inner_->shareableContent(); }
    std::shared_ptr<platform::CaptureStream> makeStream(platform::CaptureContentFilter filter,
                                                        platform::CaptureStreamConfiguration configuration,
                                                        std::weak_ptr<platform::CaptureStreamDelegate> delegate) override;

private:
    std::shared_ptr<platform::ScreenCaptureService> inner_;
    std::function<void(std::string)> record_;
};

class MacRemoteSessionTest : public ::testing::Test {
protected:
    MacRemoteSessionServices services();

    std::shared_ptr<MacRemoteSession> make(HostClaimedSession claim, std::optional<std::string> accountHash = {},
                                           std::shared_ptr<HostSessionDiagnosticJournal> journal = nullptr,
                                           std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints = nullptr,
                                           std::shared_ptr<protocol::RemoteSignalSocket> roomSocket = nullptr);
    // Runs a session of `claim` on a new room socket and connects its peer: streaming starts.
    void startStreaming(HostClaimedSession claim, std::optional<std::string> accountHash,
                        std::shared_ptr<FakeSocket>& room, std::shared_ptr<MacRemoteSession>& session,
                        std::optional<lumorra::testing::TestTask<void>>& runTask);
    // Hands `input` to `session` as its peer's input event and runs what follows.
    void emitInputTo(const MacRemoteSession& session, protocol::RemoteInputEvent input);
    asio::awaitable<void> writeReport(HostSessionStateReporter::Text state, HostSessionStateReporter::Text reason);
    asio::awaitable<void> recordEvent(MacRemoteSession::Event event);
    // The connection journal's records holding every one of these text fields.
    std::size_t journalRecords(const std::map<std::string, std::string>& fields) const;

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
    // What the session released, in order ("audio", "display", "peer"), where a double can see it.
    std::vector<std::string> releases;
    std::shared_ptr<ReleaseRecordingCapture> recordedScreens = std::make_shared<ReleaseRecordingCapture>(
        screens, [this](std::string what) { releases.push_back(std::move(what)); });
    std::shared_ptr<HostShareableContentQuery> content =
        std::make_shared<HostShareableContentQuery>(HostShareableContentQuery::Context{
            screens, windowServer, &clock, diag, runtime.workers(), runtime.blocking()});
    bool hostHEVC = true;
    std::optional<std::string> machineId = std::string(64, 'a');
    std::shared_ptr<lumorra::testing::FakeAudioOutputDevices> audioOutputs =
        std::make_shared<lumorra::testing::FakeAudioOutputDevices>();
    const webrtc::WebRTCDiag connectionTrace{lumorra::testing::pathsIn(home), clock};
    const fs::path connectionJournal = home.path() / "connection-journal.jsonl";
    std::shared_ptr<webrtc::WebRTCConnectionDiagnostics> connectionDiagnostics =
        std::make_shared<webrtc::WebRTCConnectionDiagnostics>(connectionJournal, clock, runtime.workers(),
                                                              connectionTrace);
    std::shared_ptr<core::WebSocketClient> webSockets;  // the session's own sockets; none unless a test opens one
    std::optional<protocol::RemoteVideoQualityPreset> initialPreset;
    std::shared_ptr<lumorra::testing::FixedHostPermissions> permissions =
        std::make_shared<lumorra::testing::FixedHostPermissions>(platform::HostPermissionSnapshot{true, true});
    std::shared_ptr<lumorra::testing::RecordingInputEventSink> inputSink =
        std::make_shared<lumorra::testing::RecordingInputEventSink>();
    std::shared_ptr<FakePeer> peer;
    // Written where the session reports (its strand, the reporter's); a test whose pool has threads of
    // its own reads them through the snapshots.
    std::vector<MacRemoteSession::Event> events;
    std::vector<std::string> reports;
    mutable std::mutex recordedLock;
    std::vector<MacRemoteSession::Event> eventsSnapshot() const {
        std::scoped_lock hold(recordedLock);
        return events;
    }
    std::vector<std::string> reportsSnapshot() const {
        std::scoped_lock hold(recordedLock);
        return reports;
    }
    bool hangReports = false;
    // Two 100 × 50 displays side by side, "1" the main one.
    void showTwoDisplays();
    // One 100 × 50 display "1", the main one.
    void showOneDisplay();
    // What the session calls for fresh signalling credentials; none by default.
    MacRemoteSession::RefreshSignalCredentials refreshCredentials;
    // Lets a test set the services it alone needs before the parts are built.
    std::function<void(MacRemoteSessionServices&)> adjustServices;
};

// A session over two displays whose cursor source shows the arrow, with the theme's I-beam known.
class MacRemoteSessionCursorTest : public MacRemoteSessionTest {
protected:
    void showCursors() {
        showTwoDisplays();
        cursors->currentImage = arrow;
        cursors->standards[platform::StandardCursor::iBeam] = ibeam;
    }
    const platform::CursorImage arrow{std::vector<std::uint8_t>{2}, 0, 0, 16, 16};
    const platform::CursorImage ibeam{std::vector<std::uint8_t>{1}, 4, 9, 9, 18};
    std::shared_ptr<lumorra::testing::SettableCursorSource> cursors =
        std::make_shared<lumorra::testing::SettableCursorSource>();
    std::shared_ptr<HostCursorAppearance> appearance = std::make_shared<HostCursorAppearance>(cursors);
};

inline const std::string kAgentDeviceId = "computer-0123456789abcdef0123456789abcdef";

// A session over the cursor test's displays whose foreground probe the test scripts (it knows the
// device id kAgentDeviceId); `adjustAgentServices` sets what a test needs besides.
class MacRemoteSessionAgentTest : public MacRemoteSessionCursorTest {
protected:
    void SetUp() override {
        showCursors();
        adjustServices = [this](MacRemoteSessionServices& s) {
            s.cursorAppearance = appearance;
            s.agentProbe = probe;
            adjustAgentServices(s);
        };
    }
    void TearDown() override {
        if (session) run(session->finish("done", false, false));
        runTask.reset();
        session.reset();
    }
    virtual void adjustAgentServices(MacRemoteSessionServices&) {}
    // Starts streaming a session whose claim has these agent capabilities.
    void connectAgent(bool agentContext, bool terminalCandidates, bool computer) {
        auto claim = claimWith({"view", "input"});
        claim.supportsAgentContext = agentContext;
        claim.supportsTerminalCandidates = terminalCandidates;
        claim.supportsComputerAgent = computer;
        startStreaming(std::move(claim), std::nullopt, room, session, runTask);
    }
    void emitInput(protocol::RemoteInputEvent input) { emitInputTo(*session, std::move(input)); }

    std::shared_ptr<ScriptedAgentProbe> probe = std::make_shared<ScriptedAgentProbe>(clock, kAgentDeviceId);
    std::shared_ptr<FakeSocket> room;
    std::shared_ptr<MacRemoteSession> session;
    std::optional<lumorra::testing::TestTask<void>> runTask;
};

}  // namespace sessiontest
}  // namespace lumorra::host
