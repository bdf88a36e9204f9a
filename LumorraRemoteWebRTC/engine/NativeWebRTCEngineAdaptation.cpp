/*
 * Turns one statistics sample into the limits for outgoing video, and does nothing unless both an
 * outgoing sender and a profile exist. Shared measurements are taken first, then the tier policy
 * runs and the start-up policy after it, because start-up reads the receiver and playout state
 * held by the tier policy. Diagnostics are journalled only while a generation is configured. A
 * source that supports adaptive input then gets its limits from the progressive policy, while any
 * other source is held to the fixed values of its profile. Member state such as the last known LAN
 * flag and the applied floor carries from one sample to the next.
 */
#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraCore/text/ShortestDecimal.h"
#include "LumorraRemoteWebRTC/adaptation/WebRTCNetworkDelayPolicy.h"
#include "engine/NativeWebRTCEngineClock.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace lumorra::webrtc {

using engine_time::uptimeSeconds;
using engine_time::wallSeconds;

using protocol::RemoteTransportPath;
using protocol::RemoteVideoResourcePressure;
using Fields = std::map<std::string, std::string>;

namespace {

// The limit is inclusive: feedback aged exactly 15 s still counts, and anything older is ignored
// by the policies though its age is still recorded.
constexpr auto kFeedbackFreshness = std::chrono::seconds(15);
constexpr std::int64_t kStarvedBelowBps = 500'000;

const char* flag(bool value) { return value ? "1" : "0"; }

// The switch has no default, so a compiler can warn when a new action is added. The handoff case
// leaves the switch to share the final return, which also covers a value outside the enumeration.
std::string_view actionName(WebRTCVideoStartupPolicy::Action action) {
    switch (action) {
        case WebRTCVideoStartupPolicy::Action::release: return "release";
        case WebRTCVideoStartupPolicy::Action::handoffWithHeadroom: return "handoffWithHeadroom";
        case WebRTCVideoStartupPolicy::Action::handoff: break;
    }
    return "handoff";
}

}  // namespace

bool NativeWebRTCEngine::thermallyLimited() const {
    return thermalState_->isThermallyLimited();
}

void NativeWebRTCEngine::recordIceDiagnostic(const WebRTCIceDiagnosticRecord& record,
                                             const protocol::RemoteConnectionGeneration& generation) {
    const double timestamp = wallSeconds(clock_);
    const double uptime = uptimeSeconds(clock_);
    // Each record carries both clocks: wall time can be matched with other logs, while uptime does
    // not jump when the system time is set. A failed write is only traced, so diagnostics cannot
    // stop the media work that called this.
    if (!iceDiagnosticJournal_.append(record, iceDiagnosticPeerID_, generation.rawValue, timestamp, uptime))
        trace("ice diagnostic write failed");
}

bool NativeWebRTCEngine::bandwidthStarved(bool pendingContent, WebRTCQualityLimitationReason reason,
                                          std::optional<std::int64_t> availableBps) {
    // Without pending content nothing counts as starved, since a still screen needs little
    // bandwidth. With it, a bandwidth limitation is enough even when there is no estimate.
    // Otherwise the estimate must lie from 1 to 499,999: 300,000 is starved, while 500,000, zero
    // and a missing estimate are not.
    return pendingContent && (reason == WebRTCQualityLimitationReason::bandwidth ||
                              (availableBps && *availableBps >= 1 && *availableBps < kStarvedBelowBps));
}

void NativeWebRTCEngine::adaptOutgoingVideo(const WebRTCStatisticsSample& sample, core::ContinuousPoint now) {
    if (!outgoingVideoSender_ || !outgoingProfile_) return;
    const auto profile = *outgoingProfile_;
    const auto& path = sample.icePath;
    const bool isRelay = path && (*path == RemoteTransportPath::relay() || *path == RemoteTransportPath::tcpFallback());

    // A tick without a path says nothing about where the media flows.
    if (path) {
        tracker_->setRelayRecoveryEnabled(isRelay);
        // The flag keeps its last value through samples without a path, so a brief gap in the
        // statistics does not switch the bitrate floor. A LAN path alone is not enough; the sample
        // must also report a private host pair.
        outgoingPrivateLan_ = *path == RemoteTransportPath::lan() && sample.privateHostPair;
    }

    const std::int64_t submitted = videoSource_->submittedFrames();
    // Compares what the source was asked to deliver with the frames encoded since the last sample.
    // The result is kept in a member and feeds the starvation test below.
    pendingVideoContentObserved_ = pendingVideoContent_.consume(videoSource_->demandSnapshot(), sample.framesEncodedDelta);
    previousSourceFrames_ = submitted;

    // Points into the stored feedback and stays null when there is none or it is too old. It must
    // not be used after that feedback is replaced.
    const protocol::RemoteVideoReceiverFeedback* fresh = nullptr;
    std::optional<double> feedbackAgeMs;
    if (receiverFeedback_) {
        const auto age = clock_.uptime() - receiverFeedback_->arrived;
        feedbackAgeMs = std::chrono::duration<double, std::milli>(age).count();
        if (age <= kFeedbackFreshness) fresh = &receiverFeedback_->feedback;
    }

    // A high round trip is only reported in the diagnostics here. No decision in this method reads
    // it, which is why rttGate is written as a constant 0.
    const bool rttHigh = WebRTCNetworkDelayPolicy::isLimited(sample.roundTripTimeMs, path);
    const bool cpuLimited = sample.qualityLimitationReason == WebRTCQualityLimitationReason::cpu;
    // Tells a missing reading apart from a real one: cpuLimited is false both when the encoder is
    // not short of CPU and when the reason is unknown.
    const bool qualityKnown = sample.qualityLimitationReason != WebRTCQualityLimitationReason::unknown;
    const bool thermal = thermallyLimited();
    const auto& bitrate = sample.availableOutgoingBitrateBps;
    // The local has the same name as the method and hides it, so the call has to be qualified.
    const bool bandwidthStarved =
        NativeWebRTCEngine::bandwidthStarved(pendingVideoContentObserved_, sample.qualityLimitationReason, bitrate);

    WebRTCAdaptiveVideoPolicy::Signals tierSignals;
    tierSignals.availableBitrate = bitrate;
    tierSignals.loss = sample.packetLossFraction;
    tierSignals.cpuLimited = cpuLimited;
    tierSignals.activeFrames = sample.framesEncodedDelta;
    tierSignals.profile = profile;
    tierSignals.supportsAdaptiveInput = supportsAdaptiveInput_;
    tierSignals.startupActive = videoStartup_.isActive();
    // Without fresh feedback the receiver fields keep their defaults, so an old report of pressure
    // cannot hold the quality down.
    if (fresh) {
        tierSignals.receiverPressure = fresh->decodePressure;
        tierSignals.receiverThermalLimited = fresh->thermalLimited;
        tierSignals.receiverPlayoutPressure = fresh->playoutPressure;
    }
    tierSignals.thermalLimited = thermal;
    tierSignals.qualityKnown = qualityKnown;
    tierSignals.bandwidthStarved = bandwidthStarved;
    tierSignals.now = now;
    const auto tier = adaptiveVideo_.consume(tierSignals);

    WebRTCVideoStartupPolicy::Signals startupSignals;
    startupSignals.availableBitrate = bitrate;
    startupSignals.loss = sample.packetLossFraction;
    startupSignals.encodedFrames = sample.framesEncodedDelta;
    startupSignals.cpuLimited = cpuLimited;
    // The receiver's limits are read from the tier policy after it has consumed this sample, so
    // start-up and tiers judge the same state. Moving this above that call would give start-up the
    // state of the previous sample.
    startupSignals.resourceLimited =
        thermal || adaptiveVideo_.receiverWasLimited() || adaptiveVideo_.receiverThermalWasLimited();
    startupSignals.qualityKnown = qualityKnown;
    startupSignals.profile = profile;
    startupSignals.icePath = path;
    startupSignals.playoutLimited = adaptiveVideo_.playoutLimited();
    startupSignals.now = now;
    // A scripted start-up, when set, replaces the policy completely, and videoStartup_ is then not
    // advanced by this sample. An empty result means that start-up has nothing to announce.
    const auto startupAction =
        scriptedStartup_ ? scriptedStartup_(startupSignals) : videoStartup_.consume(startupSignals);
    // Start-up hands over to the tier policy at full resolution, as if no tier had ever been chosen.
    if (startupAction == WebRTCVideoStartupPolicy::Action::handoffWithHeadroom ||
        startupAction == WebRTCVideoStartupPolicy::Action::handoff) {
        // A release action does not come through here and leaves the tier state alone. The change
        // times are cleared after the tier is applied, so that nothing noted by that call remains.
        adaptiveVideo_.apply(WebRTCAdaptiveVideoPolicy::Tier::normal, now, false);
        adaptiveVideo_.clearChangeTimes();
        adaptiveVideo_.setActiveResolutionScale(1.0);
    }

    Fields fields;
    fields["fpsLimit"] = std::to_string(protocol::targetFramesPerSecond(profile));
    fields["scale"] = core::shortestDecimal(supportsAdaptiveInput_ ? adaptiveVideo_.activeResolutionScale() : 1.0);
    // Read again after start-up has consumed the sample, so the record shows the state after this
    // step, whereas the tier policy was given the state before it.
    fields["startup"] = flag(videoStartup_.isActive());
    fields["rttGate"] = "0";
    fields["rttHigh"] = flag(rttHigh);
    fields["playoutGate"] = flag(adaptiveVideo_.playoutLimited());
    fields["submitted"] = std::to_string(submitted);
    // The source's own fields replace entries of the same name written above, while the gates
    // written below replace the source's.
    for (auto& [key, value] : videoSource_->diagnosticFields()) fields[key] = std::move(value);
    fields["pendingContent"] = flag(pendingVideoContentObserved_);
    fields["cpuGate"] = flag(cpuLimited);
    fields["thermalGate"] = flag(thermallyLimited());
    if (feedbackAgeMs) fields["feedbackAgeMs"] = core::shortestDecimal(*feedbackAgeMs);

    if (configuredGeneration_) {
        static constexpr std::array<std::string_view, 4> encoderCallKeys{
            "encoderCallSamples", "encoderPrepareTotalMs", "encoderCallTotalMs", "encoderCallMaxMs"};
        Fields connection;
        for (const auto key : encoderCallKeys)
            if (const auto found = fields.find(std::string(key)); found != fields.end()) {
                // Moves the entry out of the map without copying it, so the encoder timings appear
                // in the connection record and no longer in the adaptation record. This must
                // happen before fields is moved into its own record.
                connection.insert(fields.extract(found));
            }
        if (!connection.empty()) recordIceDiagnostic({"connection", std::move(connection)}, *configuredGeneration_);
        recordIceDiagnostic({"adaptation", std::move(fields)}, *configuredGeneration_);
        recordIceDiagnostic({"media", tracker_->refreshDiagnosticFields()}, *configuredGeneration_);
    }

    const std::string pathLabel = path ? path->rawValue : std::string("unknown");
    const bool decodeLimited = fresh && fresh->decodePressure == RemoteVideoResourcePressure::limited;
    const bool playoutLimited = adaptiveVideo_.playoutLimited();
    WebRTCValidatedBitrateFloor::Signals floorSignals;
    floorSignals.availableBps = bitrate;
    floorSignals.loss = sample.packetLossFraction;
    floorSignals.roundTripTimeMs = sample.roundTripTimeMs;
    floorSignals.playoutLimited = playoutLimited;
    floorSignals.path = path;
    floorSignals.now = now;

    if (supportsAdaptiveInput_) {
        WebRTCProgressiveAdaptivePolicy::Signals signals;
        signals.availableBitrateBps = bitrate;
        signals.lossFraction = sample.packetLossFraction;
        signals.activeFrames = sample.framesEncodedDelta;
        signals.playoutLimited = playoutLimited;
        signals.decodeLimited = decodeLimited;
        signals.cpuLimited = cpuLimited;
        signals.thermalLimited = thermal || (fresh && fresh->thermalLimited);
        signals.bandwidthStarved = bandwidthStarved;
        const auto [width, height] = videoSource_->inputDimensions();
        // A source without a known size reports no positive edge, and the policy then keeps its
        // default. An input of 1080 by 1920 gives 1920, so orientation does not matter.
        if (std::max(width, height) > 0) signals.hostLongestEdge = std::max(width, height);
        if (path) signals.isRelayPath = isRelay;
        signals.now = now;
        const auto output = progressiveAdaptive_.consume(signals);

        // A private LAN carries far more than any validated estimate; the cap still wins.
        const std::int64_t base = outgoingPrivateLan_ ? kPrivateLanMinimumBitrateBps : kMinimumBitrateBps;
        // On a private LAN the floor policy is not consulted and receives no sample.
        const std::int64_t validated = outgoingPrivateLan_ ? 0 : validatedBitrateFloor_.consume(floorSignals);
        // With a validated floor of 3,000,000 and a cap of 2,000,000 the result is 2,000,000. The
        // minimum is taken last so that the floor cannot exceed the cap, even when the base does.
        const std::int64_t floor = std::min(std::max(base, validated), output.maxBitrateBps);
        if (configuredGeneration_)
            recordIceDiagnostic({"media",
                                 {{"sendCapBps", std::to_string(output.maxBitrateBps)},
                                  {"sendQueueGate", "0"},
                                  {"bweFloorBps", std::to_string(floor)},
                                  {"qualityPreset", std::string(protocol::toWireText(output.preset))},
                                  {"adaptiveLevel", std::string(toRawText(output.level))},
                                  {"targetMaxDim", std::to_string(output.maximumDimension)}}},
                                *configuredGeneration_);
        applyProgressiveOutput(output, floor, pathLabel);
        if (startupAction) trace("video startup completed action=" + std::string(actionName(*startupAction)));
        if (output.changed || tier)
            trace("video adaptation preset=" + std::string(protocol::toWireText(output.preset)) +
                  " level=" + std::string(toRawText(output.level)) +
                  " fps=" + std::to_string(output.targetFramesPerSecond) +
                  " maxDim=" + std::to_string(output.maximumDimension) +
                  " maxBps=" + std::to_string(output.maxBitrateBps));
        // Leaving here keeps the fixed profile values below from overwriting the progressive
        // limits just applied.
        return;
    }

    const std::int64_t fps = protocol::targetFramesPerSecond(profile);
    videoSource_->setFrameRateLimit(fps);
    videoSource_->setResolutionScale(1.0);
    videoSource_->setMaximumDimension(protocol::maximumDimension(profile));

    const std::int64_t maxBitrate = protocol::maximumBitrateBps(profile);
    const std::int64_t floor = outgoingPrivateLan_ ? kPrivateLanMinimumBitrateBps
                                                   : std::max(validatedBitrateFloor_.consume(floorSignals),
                                                              kMinimumBitrateBps);
    // The encoding's own minimum leaves out the validated floor, which goes only into the
    // connection's bitrate bounds. A moving floor therefore does not force new sender parameters.
    const std::int64_t minimum = outgoingPrivateLan_ ? kPrivateLanMinimumBitrateBps : kMinimumBitrateBps;
    if (configuredGeneration_)
        recordIceDiagnostic({"media",
                             {{"sendCapBps", std::to_string(maxBitrate)},
                              {"sendQueueGate", "0"},
                              {"bweFloorBps", std::to_string(floor)}}},
                            *configuredGeneration_);

    rtc::RtcRtpParameters parameters = outgoingVideoSender_->parameters();
    // With no encoding to change, the sample ends before any bounds are set. The source limits
    // above are already in place, and the next sample tries again.
    if (parameters.encodings.empty()) return;
    auto& encoding = parameters.encodings.front();
    // The parameters are a local copy and are written back only when a value differs, so a steady
    // state causes no sender update. The exact comparison of doubles works because a whole frame
    // rate such as 60 is represented exactly.
    const bool parametersChanged = encoding.maxFramerate != static_cast<double>(fps) ||
                                   encoding.scaleResolutionDownBy != 1.0 || encoding.maxBitrateBps != maxBitrate ||
                                   encoding.minBitrateBps != minimum;
    if (parametersChanged) {
        // Pending content is measured afresh from the current demand, so frames counted under the
        // old parameters do not weigh on the new ones.
        pendingVideoContent_ = WebRTCVideoPendingContentPolicy(videoSource_->demandSnapshot());
        encoding.maxFramerate = static_cast<double>(fps);
        encoding.scaleResolutionDownBy = 1.0;
        encoding.maxBitrateBps = maxBitrate;
        encoding.minBitrateBps = minimum;
        outgoingVideoSender_->setParameters(parameters);
        ++qualityParameterUpdates_;
    }

    const bool floorChanged = appliedBweMinimumBps_ != floor;
    if (floorChanged) trace("video budget floor bps=" + std::to_string(floor) + " path=" + pathLabel);
    // The bounds carry floor and maximum together, so they are sent again when either the floor or
    // the sender parameters changed.
    if (floorChanged || parametersChanged) {
        appliedBweMinimumBps_ = floor;
        if (peerConnection_) peerConnection_->setBitrateBounds(floor, std::nullopt, maxBitrate);
    }
    if (startupAction) trace("video startup completed action=" + std::string(actionName(*startupAction)));
    if (parametersChanged || tier)
        trace("video adaptation fps=" + std::to_string(fps) + " scale=1 maxBps=" + std::to_string(maxBitrate));
}

}  // namespace lumorra::webrtc
