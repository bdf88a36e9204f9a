#include "LumorraRemoteWebRTC/adaptation/WebRTCProgressiveAdaptivePolicy.h"

#include <algorithm>
#include <cmath>

namespace lumorra::webrtc {

namespace {

using Level = WebRTCProgressiveAdaptivePolicy::Level;
using Preset = protocol::RemoteVideoQualityPreset;

std::int64_t lastIndex(std::size_t length) { return std::max<std::int64_t>(static_cast<std::int64_t>(length) - 1, 0); }

// The preset's resolution ladder for the edges now stored; built anew each time.
std::vector<std::int64_t> resolutionLadder(Preset preset, std::optional<std::int64_t> hostEdge,
                                           std::optional<std::int64_t> viewportEdge) {
    return protocol::adaptiveResolutionLadder(preset, protocol::effectiveMaximumDimension(preset, hostEdge, viewportEdge));
}

bool reached(std::optional<core::ContinuousPoint> last, core::ContinuousPoint now, core::Duration cooldown) {
    return !last || now - *last >= cooldown;
}

bool exceeded(core::ContinuousPoint last, core::ContinuousPoint now, core::Duration window) { return now - last > window; }

}  // namespace

std::string_view toRawText(Level level) noexcept {
    switch (level) {
        case Level::bitrateOnly: return "l1_bitrate";
        case Level::fpsReduced: return "l2_fps";
        case Level::resolutionReduced: return "l3_resolution";
    }
    return "l1_bitrate";
}

std::optional<Level> progressiveLevelFromRawText(std::string_view text) noexcept {
    for (const Level level : {Level::bitrateOnly, Level::fpsReduced, Level::resolutionReduced}) {
        if (toRawText(level) == text) return level;
    }
    return std::nullopt;
}

WebRTCProgressiveAdaptivePolicy::WebRTCProgressiveAdaptivePolicy(Preset preset,
                                                                 std::optional<std::int64_t> hostLongestEdge,
                                                                 std::optional<std::int64_t> viewportLongestEdge,
                                                                 bool isRelayPath)
    : preset_(preset),
      viewportLongestEdge_(viewportLongestEdge),
      hostLongestEdge_(hostLongestEdge),
      isRelayPath_(isRelayPath) {
    recomputeTargets();
}

WebRTCProgressiveAdaptivePolicy::Output WebRTCProgressiveAdaptivePolicy::currentOutput() const {
    return {preset_, level_, maxBitrateBps_, targetFramesPerSecond_, maximumDimension_, false};
}

WebRTCProgressiveAdaptivePolicy::Output WebRTCProgressiveAdaptivePolicy::updatePreferences(
    std::optional<Preset> preset, std::optional<std::int64_t> viewportLongestEdge, bool updateViewport,
    std::optional<std::int64_t> hostLongestEdge) {
    const Output before = currentOutput();
    if (preset && *preset != preset_) {
        preset_ = *preset;
        fpsStepIndex_ = 0;
        resolutionStepIndex_ = 0;
        clearCounters();
        lastStepDownAt_.reset();
        lastStepUpAt_.reset();
    }
    if (updateViewport) viewportLongestEdge_ = viewportLongestEdge;
    if (hostLongestEdge && *hostLongestEdge >= 1) hostLongestEdge_ = hostLongestEdge;
    recomputeTargets();
    return outputChangedFrom(before);
}

WebRTCProgressiveAdaptivePolicy::Output WebRTCProgressiveAdaptivePolicy::consume(const Signals& signals) {
    if (signals.hostLongestEdge && *signals.hostLongestEdge >= 1) hostLongestEdge_ = signals.hostLongestEdge;
    if (signals.isRelayPath) isRelayPath_ = *signals.isRelayPath;
    const Output before = currentOutput();
    const core::ContinuousPoint now = signals.now;

    if (lastSampleAt_ && exceeded(*lastSampleAt_, now, sampleGapExpiry)) {
        clearCounters();
        lastSampleAt_.reset();
        lastActiveFrameAt_.reset();
    }
    lastSampleAt_ = now;

    const bool active = signals.activeFrames &&
                        (*signals.activeFrames >= 1 || (signals.bandwidthStarved && *signals.activeFrames >= 0));
    if (!active) {
        // A still screen: the encoder idles, which says nothing about the network.
        if (!lastActiveFrameAt_ || exceeded(*lastActiveFrameAt_, now, idleResetWindow)) clearCounters();
    } else {
        lastActiveFrameAt_ = now;
        const std::optional<double> givenLoss = signals.lossFraction;
        const double loss = givenLoss && std::isfinite(*givenLoss) && *givenLoss >= 0 && *givenLoss <= 1 ? *givenLoss : 0;
        const std::optional<std::int64_t> bitrate =
            signals.availableBitrateBps && *signals.availableBitrateBps >= 1 ? signals.availableBitrateBps : std::nullopt;

        const bool moderate = signals.bandwidthStarved || signals.playoutLimited || signals.decodeLimited ||
                              signals.cpuLimited || signals.thermalLimited || loss >= moderateLossThreshold;
        const bool lowBitrate = bitrate && *bitrate < severeBitrateThresholdBps;
        const bool severe =
            signals.bandwidthStarved ||
            (lowBitrate && (loss >= severeLossThreshold || signals.playoutLimited || signals.decodeLimited)) ||
            (!lowBitrate && signals.playoutLimited && loss >= extremeLossThreshold);

        if (moderate) {
            stepDown(severe, now);
        } else {
            recover(signals, bitrate, loss);
        }
    }
    recomputeTargets();
    return outputChangedFrom(before);
}

void WebRTCProgressiveAdaptivePolicy::stepDown(bool severe, core::ContinuousPoint now) {
    healthyRecoverySamples_ = 0;
    const std::int64_t lowestFps = lastIndex(protocol::frameRateSteps(preset_).size());
    const std::int64_t lowestResolution =
        lastIndex(resolutionLadder(preset_, hostLongestEdge_, viewportLongestEdge_).size());
    if (fpsStepIndex_ < lowestFps) {
        moderatePressureSamples_ += 1;
        severePressureSamples_ = 0;
        if (moderatePressureSamples_ >= moderateStepSamples && reached(lastStepDownAt_, now, moderateStepCooldown)) {
            fpsStepIndex_ += 1;
            moderatePressureSamples_ = 0;
            lastStepDownAt_ = now;
        }
    } else if (severe && resolutionStepIndex_ < lowestResolution) {
        moderatePressureSamples_ = 0;
        severePressureSamples_ += 1;
        if (severePressureSamples_ >= severeStepSamples && reached(lastStepDownAt_, now, severeStepCooldown)) {
            resolutionStepIndex_ += 1;
            severePressureSamples_ = 0;
            lastStepDownAt_ = now;
        }
    } else {
        severePressureSamples_ = 0;
    }
}

void WebRTCProgressiveAdaptivePolicy::recover(const Signals& signals, std::optional<std::int64_t> bitrate, double loss) {
    moderatePressureSamples_ = 0;
    severePressureSamples_ = 0;
    if (!signals.activeFrames || *signals.activeFrames < 1 || loss > cleanLossThreshold) {
        healthyRecoverySamples_ = 0;
        return;
    }
    const auto ladder = protocol::frameRateSteps(preset_);
    const bool restoringResolution = resolutionStepIndex_ > 0;
    const std::int64_t restoredFps =
        fpsStepIndex_ > 0 ? ladder[static_cast<std::size_t>(fpsStepIndex_ - 1)] : protocol::targetFramesPerSecond(preset_);
    const bool somethingToUndo = resolutionStepIndex_ > 0 || fpsStepIndex_ > 0;
    if (!somethingToUndo || !hasRecoveryHeadroom(preset_, bitrate, restoringResolution, restoredFps)) {
        healthyRecoverySamples_ = 0;
        return;
    }
    healthyRecoverySamples_ += 1;
    if (healthyRecoverySamples_ >= recoveryStepSamples && reached(lastStepUpAt_, signals.now, recoveryStepCooldown)) {
        if (resolutionStepIndex_ > 0) {
            resolutionStepIndex_ -= 1;
        } else {
            fpsStepIndex_ -= 1;
        }
        healthyRecoverySamples_ = 0;
        lastStepUpAt_ = signals.now;
    }
}

bool WebRTCProgressiveAdaptivePolicy::hasRecoveryHeadroom(Preset preset, std::optional<std::int64_t> bitrateBps,
                                                          bool restoringResolution,
                                                          std::int64_t restoredFramesPerSecond) {
    if (!bitrateBps || *bitrateBps < 1) return false;
    const bool saver = preset == Preset::saver;
    if (restoringResolution) return *bitrateBps >= (saver ? 900'000 : 1'200'000);
    if (restoredFramesPerSecond >= 60) return *bitrateBps >= 3'000'000;
    return *bitrateBps >= (saver ? 1'000'000 : 1'800'000);
}

void WebRTCProgressiveAdaptivePolicy::resetObservationWindow() {
    clearCounters();
    lastSampleAt_.reset();
    lastActiveFrameAt_.reset();
}

void WebRTCProgressiveAdaptivePolicy::clearCounters() {
    moderatePressureSamples_ = 0;
    severePressureSamples_ = 0;
    healthyRecoverySamples_ = 0;
}

void WebRTCProgressiveAdaptivePolicy::recomputeTargets() {
    maxBitrateBps_ = protocol::effectiveMaximumBitrateBps(preset_, isRelayPath_);

    const auto frameRates = protocol::frameRateSteps(preset_);
    fpsStepIndex_ = std::clamp<std::int64_t>(fpsStepIndex_, 0, lastIndex(frameRates.size()));
    targetFramesPerSecond_ = frameRates[static_cast<std::size_t>(fpsStepIndex_)];

    const auto ladder = resolutionLadder(preset_, hostLongestEdge_, viewportLongestEdge_);
    resolutionStepIndex_ = std::clamp<std::int64_t>(resolutionStepIndex_, 0, lastIndex(ladder.size()));
    maximumDimension_ = ladder[static_cast<std::size_t>(resolutionStepIndex_)];

    level_ = resolutionStepIndex_ > 0 ? Level::resolutionReduced
             : fpsStepIndex_ > 0      ? Level::fpsReduced
                                      : Level::bitrateOnly;
}

WebRTCProgressiveAdaptivePolicy::Output WebRTCProgressiveAdaptivePolicy::outputChangedFrom(const Output& before) const {
    Output now = currentOutput();
    now.changed = now != before;
    return now;
}

}  // namespace lumorra::webrtc
