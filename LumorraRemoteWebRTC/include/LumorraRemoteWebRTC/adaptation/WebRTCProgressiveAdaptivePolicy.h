#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoQualityPreset.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumorra::webrtc {

// Decides how far the outgoing video degrades under pressure: first only the bitrate cap applies, then the
// frame rate steps down the preset's ladder, and only under severe pressure from the lowest frame rate the
// resolution; with the pressure gone and headroom in the bitrate, the steps are undone, resolution first.
// A plain value: it reads no clock (the caller passes `now`) and every call returns the targets to apply,
// recomputed from the preset's caps and ladders.
class WebRTCProgressiveAdaptivePolicy {
public:
    using Preset = protocol::RemoteVideoQualityPreset;

    enum class Level { bitrateOnly, fpsReduced, resolutionReduced };

    struct Output {
        Preset preset = Preset::automatic;
        Level level = Level::bitrateOnly;
        std::int64_t maxBitrateBps = 0;
        std::int64_t targetFramesPerSecond = 0;
        std::int64_t maximumDimension = 0;
        bool changed = false;

        bool operator==(const Output&) const = default;
    };

    // One statistics sample's worth of signals.
    struct Signals {
        std::optional<std::int64_t> availableBitrateBps = std::nullopt;
        std::optional<double> lossFraction = std::nullopt;
        std::optional<std::int64_t> activeFrames = std::nullopt;
        bool playoutLimited = false;
        bool decodeLimited = false;
        bool cpuLimited = false;
        bool thermalLimited = false;
        bool bandwidthStarved = false;
        std::optional<std::int64_t> hostLongestEdge = std::nullopt;
        std::optional<bool> isRelayPath = std::nullopt;
        core::ContinuousPoint now{};
    };

    static constexpr int moderateStepSamples = 3;
    static constexpr int severeStepSamples = 5;
    static constexpr int recoveryStepSamples = 10;
    static constexpr std::chrono::seconds moderateStepCooldown{3};
    static constexpr std::chrono::seconds severeStepCooldown{5};
    static constexpr std::chrono::seconds recoveryStepCooldown{5};
    static constexpr std::chrono::seconds sampleGapExpiry{5};
    static constexpr std::chrono::seconds idleResetWindow{15};
    static constexpr double moderateLossThreshold = 0.04;
    static constexpr double severeLossThreshold = 0.06;
    static constexpr double extremeLossThreshold = 0.1;
    static constexpr std::int64_t severeBitrateThresholdBps = 600'000;
    static constexpr double cleanLossThreshold = 0.01;

    // The engine's default: auto, no edges, direct (16,000,000 bit/s, 30 fps, 2560).
    explicit WebRTCProgressiveAdaptivePolicy(Preset preset = Preset::automatic,
                                             std::optional<std::int64_t> hostLongestEdge = std::nullopt,
                                             std::optional<std::int64_t> viewportLongestEdge = std::nullopt,
                                             bool isRelayPath = false);

    Output currentOutput() const;
    // A new preset starts over at full targets; `viewportLongestEdge` applies only with `updateViewport`
    // (none included); a host edge below 1 is ignored.
    Output updatePreferences(std::optional<Preset> preset, std::optional<std::int64_t> viewportLongestEdge,
                             bool updateViewport, std::optional<std::int64_t> hostLongestEdge);
    Output consume(const Signals& signals);
    // Pressure counting starts afresh; steps, targets and step instants stay.
    void resetObservationWindow();

    // Whether the bitrate allows the next step up: restoring resolution or the frame rate `restoredFramesPerSecond`.
    static bool hasRecoveryHeadroom(Preset preset, std::optional<std::int64_t> bitrateBps, bool restoringResolution,
                                    std::int64_t restoredFramesPerSecond);

    Preset preset() const { return preset_; }
    std::optional<std::int64_t> viewportLongestEdge() const { return viewportLongestEdge_; }
    std::optional<std::int64_t> hostLongestEdge() const { return hostLongestEdge_; }
    bool isRelayPath() const { return isRelayPath_; }
    Level level() const { return level_; }
    std::int64_t maxBitrateBps() const { return maxBitrateBps_; }
    std::int64_t targetFramesPerSecond() const { return targetFramesPerSecond_; }
    std::int64_t maximumDimension() const { return maximumDimension_; }
    std::int64_t fpsStepIndex() const { return fpsStepIndex_; }
    std::int64_t resolutionStepIndex() const { return resolutionStepIndex_; }
    std::int64_t moderatePressureSamples() const { return moderatePressureSamples_; }
    std::int64_t severePressureSamples() const { return severePressureSamples_; }
    std::int64_t healthyRecoverySamples() const { return healthyRecoverySamples_; }
    std::optional<core::ContinuousPoint> lastSampleAt() const { return lastSampleAt_; }
    std::optional<core::ContinuousPoint> lastActiveFrameAt() const { return lastActiveFrameAt_; }
    std::optional<core::ContinuousPoint> lastStepDownAt() const { return lastStepDownAt_; }
    std::optional<core::ContinuousPoint> lastStepUpAt() const { return lastStepUpAt_; }

private:
    void recomputeTargets();
    void clearCounters();
    void stepDown(bool severe, core::ContinuousPoint now);
    void recover(const Signals& signals, std::optional<std::int64_t> bitrate, double loss);
    Output outputChangedFrom(const Output& before) const;

    Preset preset_;
    std::optional<std::int64_t> viewportLongestEdge_;
    std::optional<std::int64_t> hostLongestEdge_;
    bool isRelayPath_;
    Level level_ = Level::bitrateOnly;
    std::int64_t maxBitrateBps_ = 0;
    std::int64_t targetFramesPerSecond_ = 0;
    std::int64_t maximumDimension_ = 0;
    std::int64_t fpsStepIndex_ = 0;
    std::int64_t resolutionStepIndex_ = 0;
    std::int64_t moderatePressureSamples_ = 0;
    std::int64_t severePressureSamples_ = 0;
    std::int64_t healthyRecoverySamples_ = 0;
    std::optional<core::ContinuousPoint> lastSampleAt_;
    std::optional<core::ContinuousPoint> lastActiveFrameAt_;
    std::optional<core::ContinuousPoint> lastStepDownAt_;
    std::optional<core::ContinuousPoint> lastStepUpAt_;
};

// "l1_bitrate", "l2_fps", "l3_resolution"; any other text is none.
std::string_view toRawText(WebRTCProgressiveAdaptivePolicy::Level level) noexcept;
std::optional<WebRTCProgressiveAdaptivePolicy::Level> progressiveLevelFromRawText(std::string_view text) noexcept;

}  // namespace lumorra::webrtc
