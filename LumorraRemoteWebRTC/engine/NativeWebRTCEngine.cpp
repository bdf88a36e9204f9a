#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraCore/text/ShortestDecimal.h"
#include "LumorraPlatform/system/SystemProcessThermalState.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"
#include "LumorraRemoteWebRTC/decoder/DiagnosticVideoDecoderFactory.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"
#include "LumorraRemoteWebRTC/encoder/FrameMarkerVideoEncoderFactory.h"
#include "LumorraRemoteWebRTC/engine/NativeWebRTCRuntime.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace lumorra::webrtc {

namespace asio = core::asio;
using protocol::RemoteQualityProfile;
using protocol::RemoteTransportError;
using protocol::RemoteVideoCodec;
using Preset = protocol::RemoteVideoQualityPreset;

namespace {

// The fixed limits of a profile when the receiver does not adapt its input.
struct ProfileLimits {
    std::int64_t maximumDimension;
    std::int64_t maximumBitrateBps;
    std::int64_t framesPerSecond;
};

ProfileLimits profileLimits(RemoteQualityProfile profile) {
    switch (profile) {
        case RemoteQualityProfile::responsive: return {1280, 8'000'000, 60};
        case RemoteQualityProfile::balanced: return {2560, 16'000'000, 30};
        case RemoteQualityProfile::sharp: break;
    }
    return {3840, 24'000'000, 60};
}

std::uint32_t toKbps(std::int64_t bps) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(bps / 1000, 0, UINT32_MAX));
}

// The tracker's rate ceilings: the preset's when there is one, else the profile's.
OutboundFrameMarkerTracker::Rate trackerLimits(std::optional<RemoteQualityProfile> profile,
                                               std::optional<Preset> preset) {
    if (preset)
        return {toKbps(protocol::maximumBitrateBps(*preset)),
                static_cast<std::uint32_t>(protocol::targetFramesPerSecond(*preset))};
    if (profile) {
        const auto limits = profileLimits(*profile);
        return {toKbps(limits.maximumBitrateBps), static_cast<std::uint32_t>(limits.framesPerSecond)};
    }
    return {};
}

std::uint32_t trackerFps(std::int64_t fps) {
    return fps == 0 ? 1u : static_cast<std::uint32_t>(std::clamp<std::int64_t>(fps, 0, UINT32_MAX));
}

std::string decimal(std::optional<double> value, int precision) {
    if (!value) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", precision, *value);
    return text;
}

std::string integer(std::optional<std::int64_t> value) { return value ? std::to_string(*value) : "?"; }

double millisecondsSince(core::ContinuousPoint start, core::ContinuousPoint now) {
    return std::chrono::duration<double, std::milli>(now - start).count();
}

}  // namespace

NativeWebRTCEngine::NativeWebRTCEngine(asio::any_io_executor pool, Settings settings)
    : NativeWebRTCEngine(std::move(pool), std::move(settings),
                         WebRTCIceDiagnosticJournal(WebRTCIceDiagnosticJournal::defaultURL(), kJournalMaximumBytes),
                         nullptr, nullptr) {}

NativeWebRTCEngine::NativeWebRTCEngine(asio::any_io_executor pool, Settings settings,
                                       WebRTCIceDiagnosticJournal diagnosticJournal,
                                       std::shared_ptr<rtc::RtcCertificateVerifier> tlsCertificateVerifier,
                                       std::shared_ptr<VideoEncoderFactory> innerEncoderFactory, Environment environment)
    : core::Actor(pool),
      clock_(environment.clock ? *environment.clock : core::defaultClock()),
      log_(environment.log ? std::move(environment.log) : Log([](std::string_view line) { WebRTCDiag::log(line); })),
      iceDiagnosticPeerID_(core::Uuid::random().upperText()),
      iceDiagnosticJournal_(std::move(diagnosticJournal)) {
    const auto& profile = settings.outgoingVideoProfile;
    const auto& preset = settings.outgoingVideoPreset;

    if (profile)
        initialOutgoingProfile_ = profile;
    else if (preset)
        initialOutgoingProfile_ = protocol::legacyProfile(*preset);
    // A receiving engine (no profile, no preset) always takes H.264.
    videoCodec_ = profile || preset ? settings.videoCodec : RemoteVideoCodec::h264;
    hostCodecPolicy_ = WebRTCHostVideoCodecPolicy(videoCodec_ == RemoteVideoCodec::h265);

    sendsSystemAudio_ = settings.sendsSystemAudio;
    systemAudioSource_ = std::make_shared<WebRTCSystemAudioSource>(log_);
    tlsCertificateVerifier_ = std::move(tlsCertificateVerifier);

    if (iceDiagnosticJournal_.url() == WebRTCIceDiagnosticJournal::defaultURL())
        pathTraceDirectory_ = RemotePathTrace::root();
    else
        pathTraceDirectory_ = iceDiagnosticJournal_.url().parent_path() / "path-traces";

    initialOutgoingPreset_ = preset;
    initialViewportLongestEdge_ = settings.initialViewportLongestEdge;
    initialSupportsAdaptiveInput_ = settings.supportsAdaptiveInput;
    cellularNetworkState_ = std::move(settings.cellularNetworkState);

    NativeWebRTCRuntime::initializeOnce();

    tracker_ = std::make_shared<OutboundFrameMarkerTracker>(kMaximumPendingFrames, pathTraceSlot_);
    const auto limits = trackerLimits(profile, preset);
    tracker_->setMaximumRate(limits.kbps, limits.fps);

    std::shared_ptr<VideoEncoderFactory> inner = std::move(innerEncoderFactory);
    if (!inner) inner = makeDefaultVideoEncoderFactory();
    rtc::RtcPeerConnectionFactoryOptions options;
    options.ignoreVpnAdapters = true;
    options.videoEncoders = std::make_shared<FrameMarkerVideoEncoderFactory>(
        std::move(inner), tracker_, videoCodec_ == RemoteVideoCodec::h265, codecCounters_,
        FrameMarkerVideoEncoder::Clock{}, log_);
    options.videoDecoders = std::make_shared<DiagnosticVideoDecoderFactory>(pathTraceSlot_, codecCounters_);
    if (environment.makeFactory) factory_ = environment.makeFactory(options);
    if (!factory_) factory_ = std::make_shared<rtc::WebrtcbinPeerConnectionFactory>(options);

    if (sendsSystemAudio_) {
        if (const auto module = factory_->audioDeviceModule()) {
            module->setObserver(systemAudioSource_);
            systemAudioInputReady_ = module->setManualRenderingMode(true) == 0;
        }
    }

    nativeVideoSource_ = factory_->createVideoSource();
    videoSource_ = std::make_shared<WebRTCVideoSource>(nativeVideoSource_, tracker_, pool, WebRTCVideoSource::Clock{}, log_);
    prepareInitialVideoSource(*videoSource_, profile, preset, initialViewportLongestEdge_, initialSupportsAdaptiveInput_);

    videoRetarget_ = std::make_shared<OutgoingVideoRetarget>(factory_, videoSource_);
    relay_ = std::make_unique<NativeEventRelay>(asio::make_strand(pool));
    onFrame_ = settings.onFrame ? std::move(settings.onFrame) : FrameHandler([](WebRTCDecodedVideoFrame) {});
    frameStore_ = std::move(settings.frameStore);
    thermalState_ = environment.thermalState ? std::move(environment.thermalState)
                                             : std::make_shared<platform::SystemProcessThermalState>();
}

NativeWebRTCEngine::~NativeWebRTCEngine() = default;

NativeWebRTCEngine::MediaConstraints NativeWebRTCEngine::constraints() const {
    return {{}, {{"googScreencastMinBitrate", initialOutgoingProfile_ ? "300" : "0"}}};
}

asio::awaitable<void> NativeWebRTCEngine::setEventHandler(EventHandler handler) {
    return onStrand([this, handler = std::move(handler)]() mutable -> asio::awaitable<void> {
        // The relay awaits its handler; the peer's handler returns once it has taken the event.
        NativeEventRelay::Handler adapted;
        if (handler)
            adapted = [handler = std::move(handler)](WebRTCPeerEngineEvent event) -> asio::awaitable<void> {
                handler(std::move(event));
                co_return;
            };
        relay_->setHandler(std::move(adapted));
        co_return;
    });
}

asio::awaitable<void> NativeWebRTCEngine::setTargetFramesPerSecondHandler(TargetFramesPerSecondHandler handler) {
    return onStrand([this, handler = std::move(handler)]() mutable -> asio::awaitable<void> {
        targetFramesPerSecondHandler_ = std::move(handler);
        if (targetFramesPerSecondHandler_ && lastReportedTargetFps_)
            targetFramesPerSecondHandler_(*lastReportedTargetFps_);
        co_return;
    });
}

void NativeWebRTCEngine::reportTargetFramesPerSecond(std::int64_t fps) {
    if (lastReportedTargetFps_ == fps) return;
    lastReportedTargetFps_ = fps;
    if (targetFramesPerSecondHandler_) targetFramesPerSecondHandler_(fps);
}

void NativeWebRTCEngine::trace(std::string_view line) const { log_(line); }

void NativeWebRTCEngine::prepareInitialVideoSource(WebRTCVideoSource& source, std::optional<RemoteQualityProfile> profile,
                                                   std::optional<Preset> preset,
                                                   std::optional<std::int64_t> viewportLongestEdge,
                                                   bool supportsAdaptiveInput) {
    constexpr std::int64_t adaptiveFloor = protocol::RemoteVideoQualityPresetLimits::minimumAdaptiveDimension;
    source.setResolutionScale(1.0);
    std::int64_t minimum = 0;
    std::optional<std::int64_t> maximum;
    std::int64_t fps = 60;
    if (preset) {
        const std::int64_t dimension = protocol::effectiveMaximumDimension(*preset, std::nullopt, viewportLongestEdge);
        minimum = std::clamp<std::int64_t>(dimension, 0, adaptiveFloor);
        maximum = dimension;
        fps = *preset == Preset::automatic || *preset == Preset::saver ? 30 : 60;
    } else {
        minimum = supportsAdaptiveInput ? adaptiveFloor : 0;
        if (profile) {
            maximum = profileLimits(*profile).maximumDimension;
            fps = *profile == RemoteQualityProfile::balanced ? 30 : 60;
        }
    }
    source.setMinimumDimension(minimum);
    source.setMaximumDimension(maximum);
    source.setFrameRateLimit(fps);
}

asio::awaitable<void> NativeWebRTCEngine::configureOutgoingVideo(RemoteQualityProfile profile,
                                                                 bool supportsAdaptiveInput) {
    return onStrand([this, profile, supportsAdaptiveInput]() -> asio::awaitable<void> {
        if (!peerConnection_ || !outgoingVideoSender_) throw RemoteTransportError::closed();
        constexpr std::int64_t adaptiveFloor = protocol::RemoteVideoQualityPresetLimits::minimumAdaptiveDimension;
        outgoingProfile_ = profile;
        supportsAdaptiveInput_ = supportsAdaptiveInput;
        const Preset preset =
            initialOutgoingPreset_.value_or(protocol::remoteVideoQualityPresetFromLegacyProfile(profile));
        const auto [inputWidth, inputHeight] = videoSource_->inputDimensions();
        std::optional<std::int64_t> hostEdge;
        if (std::max(inputWidth, inputHeight) >= 1) hostEdge = std::max(inputWidth, inputHeight);
        progressiveAdaptive_ = WebRTCProgressiveAdaptivePolicy(preset, hostEdge, initialViewportLongestEdge_, false);

        std::int64_t dimension = 0;
        std::int64_t maximumBitrate = 0;
        std::int64_t fps = 0;
        std::int64_t minimumDimension = 0;
        rtc::RtcDegradationPreference degradation = rtc::RtcDegradationPreference::maintainFramerate;
        if (supportsAdaptiveInput) {
            maximumBitrate = progressiveAdaptive_.maxBitrateBps();
            fps = progressiveAdaptive_.targetFramesPerSecond();
            dimension = progressiveAdaptive_.maximumDimension();
            minimumDimension = std::min(dimension, adaptiveFloor);
            degradation = rtc::RtcDegradationPreference::disabled;
        } else {
            const auto limits = profileLimits(profile);
            dimension = limits.maximumDimension;
            maximumBitrate = limits.maximumBitrateBps;
            fps = limits.framesPerSecond;
        }

        videoSource_->setMinimumDimension(std::max<std::int64_t>(minimumDimension, 0));
        videoStartup_ = WebRTCVideoStartupPolicy();
        relayHealth_ = WebRTCRelayHealthPolicy();
        pendingVideoContent_ = WebRTCVideoPendingContentPolicy(videoSource_->demandSnapshot());
        pendingVideoContentObserved_ = false;
        tracker_->setMaximumRate(toKbps(maximumBitrate), trackerFps(fps));
        videoSource_->setResolutionScale(1.0);
        videoSource_->setMaximumDimension(dimension);

        const auto start = clock_.continuous();
        trace("outgoing video configuration begin");
        const auto finished = [&] {
            trace("outgoing video configuration end durationMs=" +
                  core::shortestDecimal(millisecondsSince(start, clock_.continuous())));
        };
        rtc::RtcRtpParameters parameters = outgoingVideoSender_->parameters();
        if (parameters.encodings.empty()) {
            finished();
            throw RemoteTransportError::adapterUnavailable();
        }
        auto& encoding = parameters.encodings.front();
        encoding.maxBitrateBps = maximumBitrate;
        encoding.minBitrateBps = kMinimumBitrateBps;
        encoding.maxFramerate = static_cast<double>(fps);
        encoding.scaleResolutionDownBy = 1.0;
        encoding.bitratePriority = 2.0;
        encoding.networkPriority = rtc::RtcPriority::high;
        parameters.degradationPreference = degradation;
        outgoingVideoSender_->setParameters(parameters);

        videoSource_->setFrameRateLimit(std::clamp<std::int64_t>(fps, 1, 60));
        reportTargetFramesPerSecond(fps);
        peerConnection_->setBitrateBounds(kMinimumBitrateBps, kBandwidthStartBps, maximumBitrate);
        appliedBweMinimumBps_ = kMinimumBitrateBps;
        finished();
        co_return;
    });
}

void NativeWebRTCEngine::applyProgressiveOutput(const WebRTCProgressiveAdaptivePolicy::Output& output,
                                                std::optional<std::int64_t> bweFloorOverride,
                                                std::string_view pathLabel) {
    if (!outgoingVideoSender_) return;
    constexpr std::int64_t adaptiveFloor = protocol::RemoteVideoQualityPresetLimits::minimumAdaptiveDimension;
    const std::int64_t fps = output.targetFramesPerSecond;
    const std::int64_t maximumBitrate = output.maxBitrateBps;
    videoSource_->setMinimumDimension(std::clamp<std::int64_t>(output.maximumDimension, 0, adaptiveFloor));
    videoSource_->setFrameRateLimit(std::clamp<std::int64_t>(fps, 1, 60));
    videoSource_->setResolutionScale(1.0);
    videoSource_->setMaximumDimension(output.maximumDimension);
    reportTargetFramesPerSecond(fps);

    const std::int64_t minimumBitrate = outgoingPrivateLan_ ? kPrivateLanMinimumBitrateBps : kMinimumBitrateBps;
    tracker_->setMaximumRate(std::max<std::uint32_t>(toKbps(maximumBitrate), 1), trackerFps(fps));
    const std::int64_t floor =
        std::min(std::max(bweFloorOverride.value_or(minimumBitrate), minimumBitrate), maximumBitrate);

    rtc::RtcRtpParameters parameters = outgoingVideoSender_->parameters();
    if (parameters.encodings.empty()) return;
    auto& encoding = parameters.encodings.front();
    const bool encodingChanged = encoding.maxFramerate != static_cast<double>(fps) ||
                                 encoding.scaleResolutionDownBy != 1.0 || encoding.maxBitrateBps != maximumBitrate ||
                                 encoding.minBitrateBps != minimumBitrate;
    if (encodingChanged) {
        pendingVideoContent_ = WebRTCVideoPendingContentPolicy(videoSource_->demandSnapshot());
        encoding.maxFramerate = static_cast<double>(fps);
        encoding.scaleResolutionDownBy = 1.0;
        encoding.maxBitrateBps = maximumBitrate;
        encoding.minBitrateBps = minimumBitrate;
        outgoingVideoSender_->setParameters(parameters);
        ++qualityParameterUpdates_;
    }

    const bool floorChanged = appliedBweMinimumBps_ != floor;
    if (floorChanged) trace("video budget floor bps=" + std::to_string(floor) + " path=" + std::string(pathLabel));
    if (!floorChanged && !encodingChanged) return;
    appliedBweMinimumBps_ = floor;
    if (peerConnection_) peerConnection_->setBitrateBounds(floor, std::nullopt, maximumBitrate);
}

std::string NativeWebRTCEngine::statisticsLine(const WebRTCStatisticsSample& sample, std::int64_t submittedFrames,
                                               std::string_view audio) {
    std::optional<double> lossPercent;
    if (sample.packetLossFraction) lossPercent = *sample.packetLossFraction * 100;
    std::string line = "stats rttMs=" + decimal(sample.roundTripTimeMs, 0);
    line += " loss=" + decimal(lossPercent, 1) + "%";
    line += " availableBps=" + integer(sample.availableOutgoingBitrateBps);
    line += " encodeMs=" + decimal(sample.averageEncodeTimeMs, 1);
    line += " encoded=" + integer(sample.framesEncodedDelta);
    line += " sent=" + integer(sample.framesSentDelta);
    line += " submitted=" + std::to_string(submittedFrames);
    line += " decodeMs=" + decimal(sample.averageDecodeTimeMs, 1);
    line += " processingMs=" + decimal(sample.averageProcessingDelayMs, 1);
    line += " jitterMs=" + decimal(sample.averageJitterBufferDelayMs, 1);
    line += " fps=" + integer(sample.framesPerSecond);
    line += " size=" + integer(sample.frameWidth) + "x" + integer(sample.frameHeight);
    line += " dropped=" + integer(sample.framesDroppedDelta);
    line += " limited=" + std::string(toRawText(sample.qualityLimitationReason));
    line += " codec=" + (sample.videoCodec ? std::string(protocol::toWireText(*sample.videoCodec)) : std::string("?"));
    line += " ice=" + (sample.icePath ? sample.icePath->rawValue : std::string("?"));
    line += audio;
    return line;
}

void NativeWebRTCEngine::log(const WebRTCStatisticsSample& sample, std::int64_t submittedFrames,
                             std::string_view audio) {
    WebRTCDiag::log(statisticsLine(sample, submittedFrames, audio));
}

}  // namespace lumorra::webrtc
