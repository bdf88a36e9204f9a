#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"
#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"
#include "LumorraPlatform/system/ProcessThermalState.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/nat/RemoteSessionDescription.h"
#include "LumorraRemoteProtocol/quality/RemoteQualityProfile.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoCodec.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoQualityPreset.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoReceiverFeedback.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"
#include "LumorraRemoteWebRTC/adaptation/WebRTCAdaptiveVideoPolicy.h"
#include "LumorraRemoteWebRTC/adaptation/WebRTCNativeEfficiencySnapshot.h"
#include "LumorraRemoteWebRTC/adaptation/WebRTCProgressiveAdaptivePolicy.h"
#include "LumorraRemoteWebRTC/adaptation/WebRTCReceiverResourcePolicy.h"
#include "LumorraRemoteWebRTC/adaptation/WebRTCRelayHealthPolicy.h"
#include "LumorraRemoteWebRTC/adaptation/WebRTCValidatedBitrateFloor.h"
#include "LumorraRemoteWebRTC/adaptation/WebRTCVideoDecodeRecoveryPolicy.h"
#include "LumorraRemoteWebRTC/adaptation/WebRTCVideoPendingContentPolicy.h"
#include "LumorraRemoteWebRTC/adaptation/WebRTCVideoStartupPolicy.h"
#include "LumorraRemoteWebRTC/audio/WebRTCAudioStatisticsParser.h"
#include "LumorraRemoteWebRTC/audio/WebRTCInboundSilencePolicy.h"
#include "LumorraRemoteWebRTC/audio/WebRTCSystemAudioSource.h"
#include "LumorraRemoteWebRTC/codec/WebRTCControllerVideoCodecPolicy.h"
#include "LumorraRemoteWebRTC/codec/WebRTCHostVideoCodecPolicy.h"
#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecCounters.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticJournal.h"
#include "LumorraRemoteWebRTC/encoder/OutboundFrameMarkerTracker.h"
#include "LumorraRemoteWebRTC/encoder/VideoEncoderFactory.h"
#include "LumorraRemoteWebRTC/engine/NativeEventRelay.h"
#include "LumorraRemoteWebRTC/nat/RemoteCellularNetworkState.h"
#include "LumorraRemoteWebRTC/nat/RemoteNetworkPathClass.h"
#include "LumorraRemoteWebRTC/nat/WebRTCNativePortProbe.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTrace.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTraceSlot.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeerEngine.h"
#include "LumorraRemoteWebRTC/rtc/RtcCertificateVerifier.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnectionFactory.h"
#include "LumorraRemoteWebRTC/stats/WebRTCStatistic.h"
#include "LumorraRemoteWebRTC/stats/WebRTCStatisticsEventMapper.h"
#include "LumorraRemoteWebRTC/stats/WebRTCStatisticsParser.h"
#include "LumorraRemoteWebRTC/stats/WebRTCStatisticsSample.h"
#include "LumorraRemoteWebRTC/upload/RemoteMediaActivity.h"
#include "LumorraRemoteWebRTC/video/LatestVideoFrameStore.h"
#include "LumorraRemoteWebRTC/video/OutgoingVideoRetarget.h"
#include "LumorraRemoteWebRTC/video/WebRTCDecodedVideoFrame.h"
#include "LumorraRemoteWebRTC/video/WebRTCVideoSource.h"
// Adaptive outgoing video, codec preference and health.
#include "LumorraPlatform/system/ProcessThermalState.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoCodecFallbackReason.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticRecord.h"
#include "LumorraRemoteWebRTC/peer/WebRTCPeerValues.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumorra::webrtc {

class NativePeerDelegate;
// Engine wiring: the NAT-PMP client type of the connection delegate.
class RemoteNatPmpClient;

// The process services a NativeWebRTCEngine reaches; each default is the real one (webrtcbin, the system
// clock, the media trace). Tests put doubles here.
struct NativeWebRTCEngineEnvironment {
    std::function<std::shared_ptr<rtc::RtcPeerConnectionFactory>(const rtc::RtcPeerConnectionFactoryOptions&)>
        makeFactory;
    core::Clock* clock = nullptr;
    std::function<void(std::string_view)> log;
    platform::EnvironmentLookup environment;  // the process environment
    RemoteMediaActivity* mediaActivity = nullptr;  // RemoteMediaActivity::shared()
    // Adaptive outgoing video and receiver feedback: the machine's thermal state; none reads the system's.
    std::shared_ptr<const platform::ProcessThermalState> thermalState;
    // Engine wiring: the NAT-PMP client of each connection's delegate. Unset: NAT-PMP on the engine's
    // pool; an empty factory, or one answering null, maps nothing.
    std::optional<std::function<std::shared_ptr<RemoteNatPmpClient>()>> portMapperFactory;
    // Statistics: the network path class copied into every sample; none takes the process's observer
    // (RemoteNetworkPathClass::observer()) at the first sample. Not owned.
    const RemoteNetworkPathClass::Observer* networkPathObserver = nullptr;
};

// The media engine of one remote session: one peer-connection factory with the session's marking
// encoders, diagnostic decoders, system-audio device module and screen-cast source, and (once configured)
// one peer connection at a time. An actor; construction leaves it idle and never fails. Make it with
// std::make_shared: its later tasks hold it weakly.
class NativeWebRTCEngine final : public core::Actor,
                                 public WebRTCPeerEngine,
                                 public std::enable_shared_from_this<NativeWebRTCEngine> {
public:
    using EventHandler = WebRTCPeerEngine::EventHandler;
    using FrameHandler = std::function<void(WebRTCDecodedVideoFrame)>;
    using TargetFramesPerSecondHandler = std::function<void(std::int64_t)>;
    using Log = std::function<void(std::string_view)>;

    // What the session builds the engine with; fixed for the engine's life.
    struct Settings {
        std::optional<protocol::RemoteQualityProfile> outgoingVideoProfile;
        std::optional<protocol::RemoteVideoQualityPreset> outgoingVideoPreset;
        std::optional<std::int64_t> initialViewportLongestEdge;
        bool supportsAdaptiveInput = false;
        bool sendsSystemAudio = false;
        protocol::RemoteVideoCodec videoCodec = protocol::RemoteVideoCodec::h264;
        std::shared_ptr<LatestVideoFrameStore> frameStore;
        std::shared_ptr<RemoteCellularNetworkState> cellularNetworkState;
        FrameHandler onFrame;  // none does nothing
    };

    using Environment = NativeWebRTCEngineEnvironment;

    // Optional constraints only: webrtcbin has no such option, they are kept for every connection.
    struct MediaConstraints {
        std::map<std::string, std::string> mandatory;
        std::map<std::string, std::string> optional;
        bool operator==(const MediaConstraints&) const = default;
    };

    static constexpr std::int64_t kJournalMaximumBytes = 2'097'152;
    static constexpr int kMaximumPendingFrames = 8;
    static constexpr std::int64_t kMinimumBitrateBps = 300'000;
    static constexpr std::int64_t kPrivateLanMinimumBitrateBps = 3'000'000;
    static constexpr std::int64_t kBandwidthStartBps = 2'000'000;
    static constexpr double kPathTraceDurationSeconds = 180;
    static constexpr std::int64_t kNativeLogMaximumBytes = 16'777'216;
    static constexpr core::Duration kNativeLogDuration = std::chrono::seconds(180);
    // Present in the environment (any value): no native RTC event log is written.
    static constexpr const char* kProbeDirectoryVariable = "LUMORRA_DIAGNOSTIC_PROBE_DIRECTORY";

    // The native RTC event log of one connection, until it is finished.
    struct NativeLogArtifact {
        std::filesystem::path url;
        std::string sessionID;
        std::string role;
        std::string parent;  // the path trace's epoch
        double lower = 0;    // uptime seconds just before and just after the log started
        double upper = 0;
    };

    // On the default journal (2,097,152 bytes, no mirror), with no certificate verifier and the default
    // encoders.
    NativeWebRTCEngine(core::asio::any_io_executor pool, Settings settings);
    // With a certificate verifier, the connections of this engine are verified or not made at all.
    // `innerEncoderFactory` replaces the default encoders under the marking wrapper.
    NativeWebRTCEngine(core::asio::any_io_executor pool, Settings settings, WebRTCIceDiagnosticJournal diagnosticJournal,
                       std::shared_ptr<rtc::RtcCertificateVerifier> tlsCertificateVerifier,
                       std::shared_ptr<VideoEncoderFactory> innerEncoderFactory, Environment environment = {});
    ~NativeWebRTCEngine() override;

    // Usable from any thread, without the strand: capture pushes screen frames into the first and
    // system audio into the second.
    const std::shared_ptr<WebRTCVideoSource>& videoSource() const noexcept { return videoSource_; }
    const std::shared_ptr<WebRTCSystemAudioSource>& systemAudioSource() const noexcept { return systemAudioSource_; }

    // What construction settled; constant for the engine's life.
    const std::optional<protocol::RemoteQualityProfile>& initialOutgoingProfile() const noexcept {
        return initialOutgoingProfile_;
    }
    const std::optional<protocol::RemoteVideoQualityPreset>& initialOutgoingPreset() const noexcept {
        return initialOutgoingPreset_;
    }
    protocol::RemoteVideoCodec videoCodec() const noexcept { return videoCodec_; }
    bool systemAudioInputReady() const noexcept { return systemAudioInputReady_; }
    const std::filesystem::path& pathTraceDirectory() const noexcept { return pathTraceDirectory_; }
    const std::string& iceDiagnosticPeerID() const noexcept { return iceDiagnosticPeerID_; }
    const WebRTCIceDiagnosticJournal& iceDiagnosticJournal() const noexcept { return iceDiagnosticJournal_; }
    const std::shared_ptr<rtc::RtcPeerConnectionFactory>& factory() const noexcept { return factory_; }
    const std::shared_ptr<rtc::RtcVideoSource>& nativeVideoSource() const noexcept { return nativeVideoSource_; }
    const std::shared_ptr<OutboundFrameMarkerTracker>& markerTracker() const noexcept { return tracker_; }
    // {"googScreencastMinBitrate": "300"} on a sending engine, "0" on a receiving one.
    MediaConstraints constraints() const;

    // Events raised from now on go to `handler`, one at a time, each call to its end before the next;
    // those raised before keep the handler they were raised under. Without a handler they are dropped.
    core::asio::awaitable<void> setEventHandler(EventHandler handler) override;
    // An empty handler removes it. A new handler hears the last reported target at once, if any.
    core::asio::awaitable<void> setTargetFramesPerSecondHandler(TargetFramesPerSecondHandler handler);

    // Starts a connection generation: a new path trace, delegate and peer connection (the one replaced is
    // stopped and detached first), the native event log, every per-connection policy reset and the
    // "configured" and "connection" journal records. RemoteTransportError::adapterUnavailable() when the
    // framework makes no connection (the media lease is then dropped).
    core::asio::awaitable<void> configure(std::vector<protocol::RemoteICEServer> iceServers,
                                          protocol::RemoteConnectionGeneration generation) override;
    // Playback of the remote audio, kept for later connections. Never fails.
    core::asio::awaitable<void> setLocalAudioMuted(bool muted) override;

    // The screen line: send-only over the screen source ("lumorra-screen"), its sender then configured
    // for the outgoing profile when the engine has one; or receive-only. RemoteTransportError::closed()
    // without a connection, adapterUnavailable() when the framework adds no line.
    core::asio::awaitable<void> addVideoTransceiver(WebRTCVideoDirection direction) override;
    // At most one system-audio send line per connection, only when system audio is sent and the audio
    // device module renders it; nothing without a connection or for receive-only (the remote offer's
    // line receives). adapterUnavailable() when the framework adds no line.
    core::asio::awaitable<void> addAudioTransceiver(WebRTCVideoDirection direction) override;

    // One data channel, registered with the connection's delegate: RemoteTransportError::closed() without
    // a connection or delegate, "invalid_wire_value" for a retransmit limit outside 32 bits (before any
    // framework call), adapterUnavailable() when the framework makes no channel.
    core::asio::awaitable<void> openDataChannel(WebRTCDataChannelPolicy policy) override;
    // One binary message: closed() without a delegate or channel, dataChannelBackpressure() when the
    // channel's send policy refuses it; a message the policy drops returns normally.
    core::asio::awaitable<void> send(std::vector<std::uint8_t> payload, std::string channel) override;
    // Never fails; an unknown label does nothing.
    core::asio::awaitable<void> closeDataChannel(std::string channel) override;

    // A local offer or answer, applied to the connection after the transport policy; the text returned
    // keeps relay candidates only on a cellular network (the connection keeps them all). closed() without
    // a connection, "invalid_wire_value" for another type, adapterUnavailable() when the framework makes
    // none; its own errors pass unchanged.
    core::asio::awaitable<protocol::RemoteSessionDescription> makeDescription(protocol::RemoteSDPType type) override;
    // Applies the other side's description and attaches its audio (receive-only) and video. New ICE
    // credentials start a gathering round (after the first description) and reset the port probe.
    // closed() without a connection or delegate; the framework's errors pass unchanged.
    core::asio::awaitable<void> setRemoteDescription(protocol::RemoteSessionDescription description) override;
    // One remote candidate, journalled as received and then accepted or rejected while its connection
    // is current. closed() without a connection, "invalid_wire_value" for a media-line index outside
    // 0...2^31-1 (before any framework call); the framework's errors pass unchanged.
    core::asio::awaitable<void> addRemoteCandidate(protocol::RemoteICECandidate candidate) override;

    // The full outgoing configuration once the screen sender exists: RemoteTransportError::closed()
    // without a connection or sender, adapterUnavailable() when the sender has no encoding (the source,
    // tracker and policy changes made before that stay).
    core::asio::awaitable<void> configureOutgoingVideo(protocol::RemoteQualityProfile profile,
                                                       bool supportsAdaptiveInput);

    // The video source's limits before any connection: scale 1, the dimensions and frame rate of the
    // preset (or, without one, of the profile). Touches nothing else.
    static void prepareInitialVideoSource(WebRTCVideoSource& source,
                                          std::optional<protocol::RemoteQualityProfile> profile,
                                          std::optional<protocol::RemoteVideoQualityPreset> preset,
                                          std::optional<std::int64_t> viewportLongestEdge, bool supportsAdaptiveInput);

    // The one trace line of a statistics sample ("stats rttMs=... ice=..." and the audio suffix), every
    // absent value a "?".
    static std::string statisticsLine(const WebRTCStatisticsSample& sample, std::int64_t submittedFrames,
                                      std::string_view audio);
    // Writes that line to the media trace.
    static void log(const WebRTCStatisticsSample& sample, std::int64_t submittedFrames, std::string_view audio);

    // Codec preference and health: the codec the statistics last showed in use, and the one offered first.
    core::asio::awaitable<std::optional<protocol::RemoteVideoCodec>> currentVideoCodec();
    core::asio::awaitable<protocol::RemoteVideoCodec> preferredVideoCodec();
    // Receiver feedback and quality. Reporting (controller): enabling needs this generation's connection
    // (RemoteTransportError::closed() otherwise) and reports once a preset is known; a quality choice of
    // this generation is reported while reporting is on. Both leave as videoReceiverFeedback events.
    core::asio::awaitable<void> enableVideoReceiverFeedback(protocol::RemoteConnectionGeneration generation) override;
    core::asio::awaitable<void> setReceiverQuality(protocol::RemoteVideoQualityPreset preset,
                                                   std::optional<std::int64_t> viewportLongestEdge,
                                                   protocol::RemoteConnectionGeneration generation) override;
    // Applying (host): closed() without this generation's connection; reports out of order, repeated or
    // numbered 0 first, and every report while the input is not adaptive, are dropped silently.
    core::asio::awaitable<void> receiveVideoReceiverFeedback(protocol::RemoteVideoReceiverFeedback feedback,
                                                             protocol::RemoteConnectionGeneration generation) override;
    // Statistics sampling and ICE diagnostics: the engine's efficiency counters and current encoding.
    core::asio::awaitable<WebRTCNativeEfficiencySnapshot> efficiencySnapshot();
    // ICE servers, network policy, ICE restart and close. The first two act only on the connection of
    // `generation` (RemoteTransportError::closed() otherwise, nothing changed); a configuration the
    // framework refuses is adapterUnavailable() and keeps the old servers. restartIce keeps the generation.
    // close never fails and leaves no connection, delegate or generation behind.
    core::asio::awaitable<void> updateIceServers(std::vector<protocol::RemoteICEServer> servers,
                                                 protocol::RemoteConnectionGeneration generation) override;
    core::asio::awaitable<void> updateNetworkPolicy(protocol::RemoteConnectionGeneration generation) override;
    core::asio::awaitable<void> restartIce() override;
    core::asio::awaitable<void> close() override;

private:
    friend class NativeWebRTCEngineProbe;  // the tests' view of the strand's state
    friend class NativeWebRTCEngineFeedbackProbe;  // receiver feedback and port probe tests

    // The encoding's values and the peer connection's rate bounds for one adaptation step. On the strand;
    // never fails, and writes or logs nothing when nothing differs.
    void applyProgressiveOutput(const WebRTCProgressiveAdaptivePolicy::Output& output,
                                std::optional<std::int64_t> bweFloorOverride, std::string_view pathLabel);
    void reportTargetFramesPerSecond(std::int64_t fps);
    // For the frame sink of one connection, on the sink's queue: stores and passes on every decoded frame,
    // and raises decodedFrame for the first readable one and each later change of size.
    std::function<void(WebRTCDecodedVideoFrame)> decodedFrameHandler(protocol::RemoteConnectionGeneration generation,
                                                                     std::shared_ptr<RemotePathTrace> trace) const;
    void trace(std::string_view line) const;
    // Relay-only on a cellular network, else all; set on the connection only when it differs.
    void applyIceTransportPolicy();
    void journalCandidate(const std::string& candidate, std::string_view direction, const std::string& generation) const;
    void appendDiagnostic(const WebRTCIceDiagnosticRecord& record, const std::string& generation) const;
    void startNativeLog(const std::string& role);
    // Stops the connection being replaced without close records: nothing of it calls back or runs on.
    void detachConnection();

    // Adaptive outgoing video (once per statistics tick, on the strand).
    friend class NativeWebRTCEngineAdaptationProbe;
    void adaptOutgoingVideo(const WebRTCStatisticsSample& sample, core::ContinuousPoint now);
    void recordIceDiagnostic(const WebRTCIceDiagnosticRecord& record,
                             const protocol::RemoteConnectionGeneration& generation);
    bool thermallyLimited() const;
    // Pending content the encoder cannot send: bandwidth named as the limit, or a known rate under 500,000.
    static bool bandwidthStarved(bool pendingContent, WebRTCQualityLimitationReason reason,
                                 std::optional<std::int64_t> availableBps);

    // Codec preference and health (on the strand). The preference throws the framework's refusal.
    void applyVideoCodecPreference(rtc::RtcRtpTransceiver& transceiver, WebRTCVideoDirection direction);
    void resetCodecBaseline(bool includingInitialization);
    std::optional<protocol::RemoteVideoCodecFallbackReason> consumeVideoCodecHealth(
        const WebRTCStatisticsSample& sample, const protocol::RemoteConnectionGeneration& generation,
        core::ContinuousPoint now);
    void applyHostCodecFallback(protocol::RemoteVideoCodecFallbackReason reason,
                                const protocol::RemoteConnectionGeneration& generation);

    struct CodecBaseline {
        std::pair<std::int64_t, std::int64_t> encoder{0, 0};  // inputs, outputs
        WebRTCVideoCodecCounters::Snapshot hevc;
    };
    struct ReceivedFeedback {
        protocol::RemoteVideoReceiverFeedback feedback;
        core::UptimePoint arrived;
    };

    core::Clock& clock_;
    Log log_;
    core::asio::any_io_executor pool_;
    platform::EnvironmentLookup environment_;
    RemoteMediaActivity& mediaActivity_;

    // Construction, media objects and handlers.
    std::shared_ptr<RemotePathTraceSlot> pathTraceSlot_ = std::make_shared<RemotePathTraceSlot>();
    std::filesystem::path pathTraceDirectory_;
    std::shared_ptr<WebRTCSystemAudioSource> systemAudioSource_;
    bool sendsSystemAudio_ = false;
    bool systemAudioInputReady_ = false;
    std::shared_ptr<rtc::RtcCertificateVerifier> tlsCertificateVerifier_;
    std::shared_ptr<WebRTCVideoCodecCounters> codecCounters_ = std::make_shared<WebRTCVideoCodecCounters>();
    std::shared_ptr<OutboundFrameMarkerTracker> tracker_;
    std::shared_ptr<rtc::RtcPeerConnectionFactory> factory_;
    std::shared_ptr<rtc::RtcVideoSource> nativeVideoSource_;
    std::shared_ptr<WebRTCVideoSource> videoSource_;
    std::shared_ptr<OutgoingVideoRetarget> videoRetarget_;
    FrameHandler onFrame_;
    std::shared_ptr<LatestVideoFrameStore> frameStore_;
    std::string iceDiagnosticPeerID_;
    WebRTCIceDiagnosticJournal iceDiagnosticJournal_;
    std::optional<protocol::RemoteQualityProfile> initialOutgoingProfile_;
    std::optional<protocol::RemoteVideoQualityPreset> initialOutgoingPreset_;
    std::optional<std::int64_t> initialViewportLongestEdge_;
    bool initialSupportsAdaptiveInput_ = false;
    std::shared_ptr<RemoteCellularNetworkState> cellularNetworkState_;
    std::optional<std::int64_t> lastReportedTargetFps_;
    TargetFramesPerSecondHandler targetFramesPerSecondHandler_;
    protocol::RemoteVideoCodec videoCodec_ = protocol::RemoteVideoCodec::h264;

    // Per connection.
    std::optional<RemoteMediaActivity::Lease> mediaActivityLease_;
    std::shared_ptr<RemotePathTrace> pathTrace_;
    std::shared_ptr<rtc::RtcPeerConnection> peerConnection_;
    WebRTCIceConfiguration connectionConfiguration_;  // what the connection was last given
    std::shared_ptr<NativePeerDelegate> delegate_;
    std::optional<protocol::RemoteConnectionGeneration> configuredGeneration_;
    std::vector<protocol::RemoteICEServer> configuredIceServers_;
    std::shared_ptr<rtc::RtcRtpTransceiver> audioTransceiver_;
    bool localAudioMuted_ = false;  // kept across connections
    std::optional<NativeLogArtifact> nativeLogArtifact_;
    std::uint64_t nativeLogSerial_ = 0;  // a deadline of an earlier log finishes nothing

    // Outgoing video.
    std::shared_ptr<rtc::RtcRtpSender> outgoingVideoSender_;
    std::optional<protocol::RemoteQualityProfile> outgoingProfile_;
    bool supportsAdaptiveInput_ = false;
    std::optional<std::int64_t> appliedBweMinimumBps_;
    bool outgoingPrivateLan_ = false;

    // Descriptions and channels.
    std::vector<std::string> remoteIceCredentials_;
    bool audioPlayoutNeedsRestart_ = false;

    // Statistics and ICE diagnostics.
    std::optional<protocol::RemoteConnectionGeneration> statisticsGeneration_;
    std::uint64_t statisticsRevision_ = 0;
    WebRTCStatisticsParser statisticsParser_;
    WebRTCAudioStatisticsParser audioStatisticsParser_;
    WebRTCStatisticsEventMapper statisticsEventMapper_;
    core::Uuid iceDiagnosticToken_ = core::Uuid::random();
    std::vector<std::string> diagnosticSelectedPairs_;
    std::int64_t sampledStatisticsCount_ = 0;
    std::int64_t framesSent_ = 0;
    std::int64_t previousSourceFrames_ = 0;
    WebRTCVideoDecodeRecoveryPolicy videoDecodeRecovery_;
    WebRTCInboundSilencePolicy inboundSilence_;

    // Statistics sampling and ICE diagnostics: the two loops and their steps (on the strand; the loops
    // hold the engine weakly).
    friend class NativeWebRTCEngineStatisticsProbe;
    static constexpr int kMaximumIceDiagnosticSamples = 45;
    void startIceDiagnostics(const protocol::RemoteConnectionGeneration& generation);
    void stopIceDiagnostics();
    // True while the connection is still being established and the loop should sample again.
    core::asio::awaitable<bool> sampleIceDiagnostics(protocol::RemoteConnectionGeneration generation,
                                                     core::Uuid token);
    void recordIceSnapshot(const std::vector<WebRTCStatistic>& statistics,
                           const protocol::RemoteConnectionGeneration& generation);
    void setStatisticsSampling(bool connected, const protocol::RemoteConnectionGeneration& generation,
                               std::uint64_t revision);
    core::asio::awaitable<void> sampleStatistics(protocol::RemoteConnectionGeneration generation,
                                                 std::uint64_t revision);
    // The framework's report, delivered back on the strand.
    static core::asio::awaitable<std::vector<WebRTCStatistic>> requestStatistics(rtc::RtcPeerConnection& connection);
    void appendStatisticsRecord(const WebRTCIceDiagnosticRecord& record,
                                const protocol::RemoteConnectionGeneration& generation);
    std::unique_ptr<core::TaskGroup> iceDiagnosticTask_;
    std::unique_ptr<core::TaskGroup> statisticsTask_;
    const RemoteNetworkPathClass::Observer* networkPathObserver_ = nullptr;

    // Adaptive outgoing video.
    WebRTCAdaptiveVideoPolicy adaptiveVideo_;
    WebRTCProgressiveAdaptivePolicy progressiveAdaptive_;
    WebRTCVideoStartupPolicy videoStartup_;
    // Set only by tests: answers in place of the start-up policy, whose phase never runs on its own.
    std::function<std::optional<WebRTCVideoStartupPolicy::Action>(const WebRTCVideoStartupPolicy::Signals&)>
        scriptedStartup_;
    WebRTCValidatedBitrateFloor validatedBitrateFloor_;
    WebRTCRelayHealthPolicy relayHealth_;
    std::int64_t qualityParameterUpdates_ = 0;
    WebRTCVideoPendingContentPolicy pendingVideoContent_;
    bool pendingVideoContentObserved_ = false;

    // Codec preference and health.
    std::shared_ptr<rtc::RtcRtpTransceiver> videoTransceiver_;
    WebRTCHostVideoCodecPolicy hostCodecPolicy_{false};
    WebRTCControllerVideoCodecPolicy controllerCodecPolicy_;
    CodecBaseline codecBaseline_;
    std::optional<protocol::RemoteVideoCodec> negotiatedVideoCodec_;

    // Receiver feedback and quality.
    bool receiverFeedbackEnabled_ = false;
    WebRTCReceiverResourcePolicy receiverResourcePolicy_;
    std::optional<ReceivedFeedback> receiverFeedback_;
    // Receiver feedback: where the thermal flag of the reports comes from.
    std::shared_ptr<const platform::ProcessThermalState> thermalState_;
    bool isCurrentConnection(const protocol::RemoteConnectionGeneration& generation) const;
    void applyViewerPreference(const protocol::RemoteVideoReceiverFeedback& feedback);
    void applyReceiverRefresh(const protocol::RemoteVideoReceiverFeedback& feedback,
                              const protocol::RemoteConnectionGeneration& generation);

    // Native port probe.
    WebRTCNativePortProbe nativePortProbe_;
    // Native port probe: the round's task and its steps, all on the strand.
    friend class NativeWebRTCEnginePortProbeAccess;  // tests
    std::shared_ptr<core::TaskGroup> nativePortProbeTask_;
    void resetNativePortProbe();
    void startNativePortProbe();
    bool canProbe(const rtc::RtcPeerConnection& peerConnection) const;
    core::asio::awaitable<bool> submitNativePortProbe(core::Uuid token);
    static core::asio::awaitable<void> runNativePortProbe(std::weak_ptr<NativeWebRTCEngine> weak, core::Clock& clock,
                                                          core::Uuid token);
    core::Uuid nativePortProbeToken_ = core::Uuid::random();

    // Engine wiring: the port mapper factory each connection's delegate is built with.
    std::function<std::shared_ptr<RemoteNatPmpClient>()> portMapperFactory_;
    // ICE servers, network policy, ICE restart and close.
    friend class NativeWebRTCEngineIceProbe;  // tests
    bool wantsRelayOnly() const;
    // The connection has a local description (an offer of its own pending or answered, or its answer).
    bool hasLocalDescription() const;
    // Native packet artifact: stops the running native log and hands its file to a detached export into a
    // path trace of its own; idempotent, on the strand. The deadline calls it 180 s after the log started.
    friend class NativeWebRTCEnginePacketArtifactProbe;  // tests
    void finishNativePacketArtifact();
    std::unique_ptr<core::TaskGroup> nativeLogDeadline_;

    // Last: destroyed first, so no event is delivered while the rest goes (a frame sink still running
    // keeps it until it is gone).
    std::shared_ptr<NativeEventRelay> relay_;
};

}  // namespace lumorra::webrtc
