/*
 * Turns one `Sample` per statistics tick into two separate verdicts, one on decoding and one on
 * playout, and hands back a feedback report when one is due. `consume` is the tick's entry,
 * `setQuality` the entry for a viewer's change, and `makeReport` builds a numbered report. Both
 * verdicts, their tick counters and the record of what was last sent live in the object, so one
 * instance has to see the ticks of one receiver in order. Time enters only as the caller's `now`,
 * and there is no lock, so calls from several threads need outside ordering.
 */
#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoCodecFallbackReason.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoQualityPreset.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoReceiverFeedback.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoResourcePressure.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace lumorra::webrtc {

// Judges from the decoder's load and the jitter buffer whether this receiver is short of decode or
// playout resources, and decides when the sender gets a report of that judgement. A plain value.
class WebRTCReceiverResourcePolicy {
public:
    using Pressure = protocol::RemoteVideoResourcePressure;
    using Feedback = protocol::RemoteVideoReceiverFeedback;

    // An empty reading means not measured, which differs from a measured 0. `now` has no usable
    // default: ages are taken against it, so the caller has to set it for each tick.
    struct Sample {
        std::optional<double> averageDecodeTimeMs = std::nullopt;
        std::optional<std::int64_t> decodedFrames = std::nullopt;
        std::optional<double> intervalSeconds = std::nullopt;
        std::optional<double> averageJitterBufferDelayMs = std::nullopt;
        std::optional<std::int64_t> bytesReceived = std::nullopt;
        bool thermalLimited = false;
        bool refreshRequested = false;
        std::optional<protocol::RemoteVideoCodecFallbackReason> codecFallback = std::nullopt;
        core::ContinuousPoint now{};
    };

    static constexpr double maximumIntervalSeconds = 10;
    static constexpr std::chrono::seconds evidenceLifetime{15};
    // Loads are fractions, not percentages. The two bounds leave a gap between them: a load of 0.5
    // reaches neither.
    static constexpr double pressuredLoad = 0.65;
    static constexpr double healthyLoad = 0.35;
    // These count ticks, not seconds, so the time they span depends on how often `consume` is
    // called.
    static constexpr std::int64_t pressuredTicks = 3;
    static constexpr std::int64_t healthyTicks = 5;
    // In milliseconds, again with a gap: a delay of 200 lies between the healthy and the bad
    // bound.
    static constexpr double badJitterMs = 250;
    static constexpr double healthyJitterMs = 120;
    static constexpr std::int64_t badPlayoutTicks = 2;
    static constexpr std::int64_t healthyPlayoutTicks = 5;
    static constexpr std::chrono::seconds changedReportSpacing{1};
    static constexpr std::chrono::seconds reportSpacing{5};
    // Past this limit a double skips integers: 2^53 + 1 rounds to 2^53, so two reports could
    // appear to carry the same number.
    static constexpr std::uint64_t maximumSequence = 9'007'199'254'740'991;  // 2^53 - 1, exact in a double

    // One statistics tick: the report to send now, or none.
    std::optional<Feedback> consume(const Sample& sample);

    // The viewer changed preset or viewport; a report only when something changed and it may go now.
    std::optional<Feedback> setQuality(protocol::RemoteVideoQualityPreset preset, std::optional<std::int64_t> viewportLongestEdge,
                                       bool sendImmediately, bool thermalLimited, core::ContinuousPoint now);

    // Numbers and records the report; none once the sequence is used up.
    std::optional<Feedback> makeReport(bool thermalLimited, std::optional<protocol::RemoteVideoCodecFallbackReason> codecFallback,
                                       core::ContinuousPoint now, bool refreshRequested, std::optional<std::int64_t> receivedKbps,
                                       std::optional<std::int64_t> decodedFrames);

    Pressure pressure() const { return pressure_; }
    Pressure playoutPressure() const { return playoutPressure_; }
    std::int64_t playoutBadSamples() const { return playoutBadSamples_; }
    std::int64_t playoutHealthySamples() const { return playoutHealthySamples_; }
    std::optional<core::ContinuousPoint> lastPlayoutEvidence() const { return lastPlayoutEvidence_; }
    std::optional<Pressure> lastSentPlayoutPressure() const { return lastSentPlayoutPressure_; }
    std::int64_t pressuredSamples() const { return pressuredSamples_; }
    std::int64_t healthySamples() const { return healthySamples_; }
    std::optional<core::ContinuousPoint> lastSent() const { return lastSent_; }
    std::optional<Pressure> lastSentPressure() const { return lastSentPressure_; }
    std::optional<bool> lastSentThermal() const { return lastSentThermal_; }
    std::optional<protocol::RemoteVideoCodecFallbackReason> lastSentCodecFallback() const { return lastSentCodecFallback_; }
    std::uint64_t sequence() const { return sequence_; }
    std::optional<core::ContinuousPoint> lastDecodeEvidence() const { return lastDecodeEvidence_; }
    std::optional<protocol::RemoteVideoQualityPreset> qualityPreset() const { return qualityPreset_; }
    std::optional<std::int64_t> viewportLongestEdge() const { return viewportLongestEdge_; }

    // Test hook: the sequence number of the last report.
    void setSequenceForTesting(std::uint64_t sequence) { sequence_ = sequence; }

private:
    // Both judges return nothing and leave their verdict in the members; they take the same ruling
    // on whether the tick's interval can be used.
    void judgeDecode(const Sample& sample, bool intervalUsable);
    void judgePlayout(const Sample& sample, bool intervalUsable);
    // Thermal state and codec fallback are passed in because the members hold only their last sent
    // values, while both current pressures are members.
    bool contentChanged(bool thermalLimited, std::optional<protocol::RemoteVideoCodecFallbackReason> codecFallback) const;
    // A missing instant counts as older than any age, so a first event needs no special case. The
    // comparison is strict: with an age of 5 s, an instant exactly 5 s back is not yet older.
    bool olderThan(std::optional<core::ContinuousPoint> instant, std::chrono::seconds age, core::ContinuousPoint now) const {
        return !instant || now - *instant > age;
    }

    Pressure pressure_ = Pressure::unknown;
    Pressure playoutPressure_ = Pressure::unknown;
    std::int64_t playoutBadSamples_ = 0;
    std::int64_t playoutHealthySamples_ = 0;
    std::optional<core::ContinuousPoint> lastPlayoutEvidence_;
    // Empty means no playout pressure has been recorded as sent, which is distinct from having
    // sent `unknown`.
    std::optional<Pressure> lastSentPlayoutPressure_;
    std::int64_t pressuredSamples_ = 0;
    std::int64_t healthySamples_ = 0;
    std::optional<core::ContinuousPoint> lastSent_;
    std::optional<Pressure> lastSentPressure_;
    std::optional<bool> lastSentThermal_;
    // Empty is ambiguous here, as a report may itself carry no fallback; `lastSent_` tells whether
    // any report went out.
    std::optional<protocol::RemoteVideoCodecFallbackReason> lastSentCodecFallback_;
    // The last number used, not the next one.
    std::uint64_t sequence_ = 0;
    std::optional<core::ContinuousPoint> lastDecodeEvidence_;
    std::optional<protocol::RemoteVideoQualityPreset> qualityPreset_;
    std::optional<std::int64_t> viewportLongestEdge_;
};

}  // namespace lumorra::webrtc
