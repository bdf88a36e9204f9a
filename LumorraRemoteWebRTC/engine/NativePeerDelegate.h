#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"
#include "LumorraRemoteProtocol/nat/RemoteIceGatheringSummary.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"
#include "LumorraRemoteWebRTC/audio/WebRTCAudioReceiver.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticRecord.h"
#include "LumorraRemoteWebRTC/engine/NativeEventRelay.h"
#include "LumorraRemoteWebRTC/nat/RemoteCellularNetworkState.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnection.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::webrtc {

class RemoteNatPmpClient;

enum class WebRTCPeerConnectionCondition { disconnected, failed, closed };

// A candidate-gathering error as a framework reports one.
struct NativeIceCandidateError {
    int errorCode = 0;
    unsigned port = 0;
    std::string address;
    std::optional<std::string> url;
};

enum class NativeDataChannelSendResult { sent, dropped, backpressure, unavailable };

// Observes one peer connection and its data channels and turns the framework's raw state changes into
// the few facts the peer needs, as events through the engine's relay stamped with one generation.
//
// Callbacks come from any thread. One mutex guards every mutable field; each decision is made under it,
// and every event, handler call, journal record, trace line and framework call happens after it is
// released. The only lock taken while it is held is the cellular state's.
class NativePeerDelegate final : public rtc::RtcPeerConnectionObserver,
                                 public std::enable_shared_from_this<NativePeerDelegate> {
public:
    using ConnectionStateHandler = std::function<void(bool connected, std::uint64_t revision)>;
    using DiagnosticHandler = std::function<void(const WebRTCIceDiagnosticRecord&)>;
    using TransportRecovered = std::function<void()>;
    // The NAT-PMP client of one connection; an empty factory, or one that answers null, maps nothing.
    using PortMapperFactory = std::function<std::shared_ptr<RemoteNatPmpClient>()>;
    using Trace = std::function<void(std::string_view)>;

    struct Configuration {
        std::shared_ptr<NativeEventRelay> relay{};
        std::shared_ptr<rtc::RtcVideoRenderer> frameSink{};  // may be null
        protocol::RemoteConnectionGeneration generation{};
        std::shared_ptr<RemoteCellularNetworkState> cellularNetworkState{};  // none: never cellular
        bool configuredRelayServers = false;
        ConnectionStateHandler connectionStateHandler{};
        DiagnosticHandler diagnosticHandler{};
        TransportRecovered transportRecovered{};
        // A sending engine opens every channel itself, so it refuses channels the other side opens.
        bool sendsMedia = false;
        // The shared pool the escalation, gathering and mapping tasks run on, and their clock.
        core::asio::any_io_executor pool{};
        core::Clock* clock = &core::defaultClock();
        PortMapperFactory portMapperFactory{};
        Trace trace{};  // the media trace by default
    };

    static constexpr std::string_view peerFailedCode = "webrtc_peer_failed";
    static constexpr std::string_view peerClosedCode = "webrtc_peer_closed";
    static constexpr std::string_view controlChannelClosedCode = "webrtc_control_channel_closed";
    static constexpr core::Duration disconnectGrace = std::chrono::milliseconds(1500);
    static constexpr core::Duration firstSummaryDelay = std::chrono::seconds(10);
    static constexpr core::Duration secondSummaryDelay = std::chrono::seconds(5);

    static std::shared_ptr<NativePeerDelegate> create(Configuration configuration);
    // Production mappers: a NAT-PMP client with its defaults on these executors.
    static PortMapperFactory natPmpPortMapperFactory(core::asio::any_io_executor pool,
                                                     core::asio::any_io_executor blocking);

    ~NativePeerDelegate() override;
    NativePeerDelegate(const NativePeerDelegate&) = delete;
    NativePeerDelegate& operator=(const NativePeerDelegate&) = delete;

    // ---- Called by the engine.
    // Stores the channel under its label (replacing, not closing, one stored there) and observes it.
    void registerChannel(std::shared_ptr<rtc::RtcDataChannel> channel);
    // Takes the channel out when it is still the one stored under `label`; answers it.
    std::shared_ptr<rtc::RtcDataChannel> removeChannel(const std::string& label);
    void attachSink(std::shared_ptr<rtc::RtcMediaTrack> track);
    void attachAudio(std::shared_ptr<rtc::RtcMediaTrack> track);
    void setRemoteAudioMuted(bool muted);
    // Takes out the remote audio track and detaches it (before closeAll, at the engine's close).
    void detachRemoteAudio();
    NativeDataChannelSendResult send(std::span<const std::uint8_t> data, const std::string& label);
    void closeAll();
    // Inbound media went silent: escalates like a disconnection that did not heal.
    void recoverSilentPath();
    void resetGatheringRound();
    void noteLocalDescriptionSDP(std::string_view sdp);
    void setConfiguredRelayServers(bool configured);
    bool configuredRelayServers() const;

    std::optional<protocol::RemoteTransportPath> selectedPath() const;
    std::shared_ptr<rtc::RtcMediaTrack> remoteAudioTrack() const;
    const std::shared_ptr<WebRTCAudioReceiver>& audioReceiver() const { return audioReceiver_; }
    const std::shared_ptr<RemoteNatPmpClient>& portMapper() const { return portMapper_; }
    const protocol::RemoteConnectionGeneration& generation() const { return config_.generation; }

    // ---- The peer connection's callbacks.
    void onSignalingState(rtc::RtcSignalingState state) override;
    void onIceConnectionState(rtc::RtcIceConnectionState state) override;
    void onIceGatheringState(rtc::RtcIceGatheringState state) override;
    void onConnectionState(rtc::RtcPeerConnectionState state) override;
    void onIceCandidate(const rtc::RtcIceCandidate& candidate) override;
    void onSelectedCandidatePair(const rtc::RtcCandidatePair& pair) override;
    void onDataChannel(std::shared_ptr<rtc::RtcDataChannel> channel) override;
    void onTrack(std::shared_ptr<rtc::RtcRtpTransceiver> transceiver) override;
    // webrtcbin reports neither of these two; they are handled for a framework that does.
    void onIceCandidateError(const NativeIceCandidateError& error);
    void onIceCandidatesRemoved(const std::vector<rtc::RtcIceCandidate>& candidates);

private:
    class ChannelObserver;

    explicit NativePeerDelegate(Configuration configuration);

    void emit(WebRTCPeerEngineEvent event) const;
    void journal(WebRTCIceDiagnosticRecord record) const;
    void trace(std::string_view line) const;
    void logState(std::string_view component, std::string_view state) const;
    void logDataChannelState(const rtc::RtcDataChannel& channel, rtc::RtcDataChannelState state) const;
    void emitOptionalChannelState(const std::shared_ptr<rtc::RtcDataChannel>& channel, rtc::RtcDataChannelState state);
    void emitConnectedIfReady();
    void markPeerConnected();
    void connectionStops();
    void handleConnectionCondition(WebRTCPeerConnectionCondition condition);
    void scheduleDisconnectedRecovery(std::uint64_t epoch);
    void escalateDisconnected(std::uint64_t epoch, bool requireDisconnected);
    void dataChannelDidChangeState(const std::shared_ptr<rtc::RtcDataChannel>& channel);
    void didReceiveMessage(const std::string& label, std::vector<std::uint8_t> data);
    void recordAdmittedCandidateLine(std::string_view line);
    std::optional<protocol::RemoteIceGatheringSummary> makeGatheringSummaryLocked(core::ContinuousPoint now) const;
    void emitGatheringSummaryIfPending(std::optional<std::uint64_t> round);
    void startMapping(protocol::RemoteICECandidate candidate);
    bool usesCellular() const;
    std::uint64_t nextRevisionLocked() { return ++connectionRevision_; }

    const Configuration config_;
    const std::shared_ptr<WebRTCAudioReceiver> audioReceiver_;
    const std::shared_ptr<RemoteNatPmpClient> portMapper_;
    // The escalation and mapping tasks; destroying it ends their waits.
    core::TaskGroup tasks_;

    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<rtc::RtcDataChannel>> channels_;
    std::vector<std::shared_ptr<ChannelObserver>> observers_;
    std::optional<protocol::RemoteTransportPath> selectedPath_;
    bool peerConnected_ = false;
    bool hasConnected_ = false;
    bool recovering_ = false;
    bool connectivityInterrupted_ = false;
    bool controlChannelClosed_ = false;
    std::shared_ptr<rtc::RtcMediaTrack> remoteVideoTrack_;
    std::shared_ptr<rtc::RtcMediaTrack> remoteAudioTrack_;
    bool remoteAudioMuted_ = false;
    std::optional<WebRTCPeerConnectionCondition> lastFailure_;
    std::uint64_t connectionRevision_ = 0;
    std::uint64_t disconnectEpoch_ = 0;
    bool configuredRelayServers_ = false;
    // The gathering round's bookkeeping.
    bool gatheringComplete_ = false;
    std::set<std::string, std::less<>> admittedCandidateLines_;
    std::set<std::string, std::less<>> admittedRelayCandidateLines_;
    std::int64_t candidateErrorCount_ = 0;
    std::optional<core::ContinuousPoint> localGatheringStartedAt_;
    std::shared_ptr<core::TaskGroup> gatheringCheckTask_;
    std::uint64_t gatheringRound_ = 0;
};

}  // namespace lumorra::webrtc
