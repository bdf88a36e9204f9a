#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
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

// The process services a NativeWebRTCEngine reaches; each default is the real one (webrtcbin, the system
// clock, the media trace). Tests put doubles here.
struct NativeWebRTCEngineEnvironment {
    std::function<std::shared_ptr<rtc::RtcPeerConnectionFactory>(const rtc::RtcPeerConnectionFactoryOptions&)>
        makeFactory;
    core::Clock* clock = nullptr;
    std::function<void(std::string_view)> log;
};

// The media engine of one remote session: one peer-connection factory with the session's marking
// encoders, diagnostic decoders, system-audio device module and screen-cast source, and (once configured)
// one peer connection at a time. An actor; construction leaves it idle and never fails. Make it with
// std::make_shared: its later tasks hold it weakly.
class NativeWebRTCEngine final : public core::Actor, public std::enable_shared_from_this<NativeWebRTCEngine> {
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
    core::asio::awaitable<void> setEventHandler(EventHandler handler);
    // An empty handler removes it. A new handler hears the last reported target at once, if any.
    core::asio::awaitable<void> setTargetFramesPerSecondHandler(TargetFramesPerSecondHandler handler);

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

    // Statistics sampling and ICE diagnostics: the engine's efficiency counters and current encoding.
    core::asio::awaitable<WebRTCNativeEfficiencySnapshot> efficiencySnapshot();

private:
    friend class NativeWebRTCEngineProbe;  // the tests' view of the strand's state

    // The encoding's values and the peer connection's rate bounds for one adaptation step. On the strand;
    // never fails, and writes or logs nothing when nothing differs.
    void applyProgressiveOutput(const WebRTCProgressiveAdaptivePolicy::Output& output,
                                std::optional<std::int64_t> bweFloorOverride, std::string_view pathLabel);
    void reportTargetFramesPerSecond(std::int64_t fps);
    void trace(std::string_view line) const;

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
    std::optional<protocol::RemoteConnectionGeneration> configuredGeneration_;
    std::vector<protocol::RemoteICEServer> configuredIceServers_;
    std::shared_ptr<rtc::RtcRtpTransceiver> audioTransceiver_;
    bool localAudioMuted_ = false;  // kept across connections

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

    // Adaptive outgoing video.
    WebRTCAdaptiveVideoPolicy adaptiveVideo_;
    WebRTCProgressiveAdaptivePolicy progressiveAdaptive_;
    WebRTCVideoStartupPolicy videoStartup_;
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

    // Native port probe.
    WebRTCNativePortProbe nativePortProbe_;
    core::Uuid nativePortProbeToken_ = core::Uuid::random();

    // Last: destroyed first, so no event is delivered while the rest goes.
    std::unique_ptr<NativeEventRelay> relay_;
};

}  // namespace lumorra::webrtc
