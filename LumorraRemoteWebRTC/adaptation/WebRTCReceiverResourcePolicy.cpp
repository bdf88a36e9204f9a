#include "LumorraRemoteWebRTC/adaptation/WebRTCReceiverResourcePolicy.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace lumorra::webrtc {

namespace {

bool finiteNonNegative(const std::optional<double>& value) { return value && std::isfinite(*value) && *value >= 0; }

}  // namespace

void WebRTCReceiverResourcePolicy::judgeDecode(const Sample& sample, bool intervalUsable) {
    const auto decodeReset = [this] {
        pressure_ = Pressure::unknown;
        pressuredSamples_ = 0;
        healthySamples_ = 0;
    };
    const bool measured = finiteNonNegative(sample.averageDecodeTimeMs) && sample.decodedFrames && *sample.decodedFrames >= 1 &&
                          sample.intervalSeconds.has_value();
    if (!measured) {
        // A short pause without decoded frames keeps the judgement.
        if (sample.decodedFrames != std::int64_t{0} || olderThan(lastDecodeEvidence_, evidenceLifetime, sample.now)) decodeReset();
        return;
    }
    if (!intervalUsable) {
        decodeReset();
        return;
    }
    if (olderThan(lastDecodeEvidence_, evidenceLifetime, sample.now)) {
        pressuredSamples_ = 0;
        healthySamples_ = 0;
    }
    lastDecodeEvidence_ = sample.now;
    // The share of the interval spent decoding.
    const double load =
        *sample.averageDecodeTimeMs * static_cast<double>(*sample.decodedFrames) / (*sample.intervalSeconds * 1000);
    if (load >= pressuredLoad) {
        pressuredSamples_ = std::min(pressuredSamples_ + 1, pressuredTicks);
        healthySamples_ = 0;
        if (pressuredSamples_ == pressuredTicks) pressure_ = Pressure::limited;
    } else if (load <= healthyLoad) {
        healthySamples_ = std::min(healthySamples_ + 1, healthyTicks);
        pressuredSamples_ = 0;
        if (healthySamples_ == healthyTicks) pressure_ = Pressure::normal;
    } else {
        pressuredSamples_ = 0;
        healthySamples_ = 0;
    }
}

void WebRTCReceiverResourcePolicy::judgePlayout(const Sample& sample, bool intervalUsable) {
    if (olderThan(lastPlayoutEvidence_, evidenceLifetime, sample.now)) {
        playoutPressure_ = Pressure::unknown;
        playoutBadSamples_ = 0;
        playoutHealthySamples_ = 0;
    }
    if (!finiteNonNegative(sample.averageJitterBufferDelayMs) || !sample.decodedFrames || *sample.decodedFrames < 1 ||
        !intervalUsable)
        return;
    lastPlayoutEvidence_ = sample.now;
    const double jitter = *sample.averageJitterBufferDelayMs;
    if (jitter >= badJitterMs) {
        playoutBadSamples_ = std::min(playoutBadSamples_ + 1, badPlayoutTicks);
        playoutHealthySamples_ = 0;
        if (playoutBadSamples_ == badPlayoutTicks) playoutPressure_ = Pressure::limited;
    } else if (jitter <= healthyJitterMs) {
        playoutHealthySamples_ = std::min(playoutHealthySamples_ + 1, healthyPlayoutTicks);
        playoutBadSamples_ = 0;
        if (playoutHealthySamples_ == healthyPlayoutTicks) playoutPressure_ = Pressure::normal;
    } else {
        playoutBadSamples_ = 0;
        playoutHealthySamples_ = 0;
    }
}

bool WebRTCReceiverResourcePolicy::contentChanged(bool thermalLimited,
                                                  std::optional<protocol::RemoteVideoCodecFallbackReason> codecFallback) const {
    return lastSentPressure_ != pressure_ || lastSentThermal_ != thermalLimited || lastSentPlayoutPressure_ != playoutPressure_ ||
           lastSentCodecFallback_ != codecFallback;
}

std::optional<WebRTCReceiverResourcePolicy::Feedback> WebRTCReceiverResourcePolicy::consume(const Sample& sample) {
    const bool intervalUsable = sample.intervalSeconds && std::isfinite(*sample.intervalSeconds) && *sample.intervalSeconds > 0 &&
                                *sample.intervalSeconds <= maximumIntervalSeconds;
    judgeDecode(sample, intervalUsable);
    judgePlayout(sample, intervalUsable);

    const bool changed = contentChanged(sample.thermalLimited, sample.codecFallback);
    const bool due = sample.refreshRequested || !lastSent_ ||
                     sample.now - *lastSent_ >= (changed ? std::chrono::seconds(changedReportSpacing) : reportSpacing);
    if (!due) return std::nullopt;

    std::optional<std::int64_t> receivedKbps;
    if (sample.bytesReceived && intervalUsable) {
        const double kbps = static_cast<double>(std::max<std::int64_t>(*sample.bytesReceived, 0)) * 8 / *sample.intervalSeconds / 1000;
        receivedKbps = static_cast<std::int64_t>(std::round(kbps));  // halves away from zero
    }
    return makeReport(sample.thermalLimited, sample.codecFallback, sample.now, sample.refreshRequested, receivedKbps,
                      sample.decodedFrames);
}

std::optional<WebRTCReceiverResourcePolicy::Feedback> WebRTCReceiverResourcePolicy::setQuality(
    protocol::RemoteVideoQualityPreset preset, std::optional<std::int64_t> viewportLongestEdge, bool sendImmediately,
    bool thermalLimited, core::ContinuousPoint now) {
    if (qualityPreset_ == preset && viewportLongestEdge_ == viewportLongestEdge) return std::nullopt;
    qualityPreset_ = preset;
    viewportLongestEdge_ = viewportLongestEdge;
    if (!sendImmediately) return std::nullopt;
    return makeReport(thermalLimited, lastSentCodecFallback_, now, false, std::nullopt, std::nullopt);
}

std::optional<WebRTCReceiverResourcePolicy::Feedback> WebRTCReceiverResourcePolicy::makeReport(
    bool thermalLimited, std::optional<protocol::RemoteVideoCodecFallbackReason> codecFallback, core::ContinuousPoint now,
    bool refreshRequested, std::optional<std::int64_t> receivedKbps, std::optional<std::int64_t> decodedFrames) {
    // The wire carries the sequence as a JSON number; beyond 2^53 - 1 it would no longer be exact.
    if (sequence_ >= maximumSequence) return std::nullopt;
    ++sequence_;
    lastSent_ = now;
    lastSentPressure_ = pressure_;
    lastSentThermal_ = thermalLimited;
    lastSentPlayoutPressure_ = playoutPressure_;
    lastSentCodecFallback_ = codecFallback;

    Feedback report;
    report.sequence = sequence_;
    report.decodePressure = pressure_;
    report.thermalLimited = thermalLimited;
    report.playoutPressure = playoutPressure_;
    if (refreshRequested) report.refreshRequested = true;
    report.receivedKbps = receivedKbps;
    report.decodedFrames = decodedFrames;
    if (codecFallback) report.codecFallback = std::string(protocol::toWireText(*codecFallback));
    if (qualityPreset_) report.qualityPreset = std::string(protocol::toWireText(*qualityPreset_));
    report.viewportLongestEdge = viewportLongestEdge_;
    return report;
}

}  // namespace lumorra::webrtc
