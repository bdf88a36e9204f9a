#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteProtocol/quality/RemoteQualityProfile.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoResourcePressure.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace lumorra::webrtc {

// The sending engine's per-tick memory of what the controller reports about its own resources: whether
// its playout, its decoding and its temperature were last reported limited. Each flag holds until a later
// report says otherwise. It also holds a quality tier and a resolution scale, which it never moves away
// from `normal` and 1.0 on its own: `consume` never proposes a tier; only the caller's `apply` and scale
// setter move them. A plain value; the caller passes `now`.
class WebRTCAdaptiveVideoPolicy {
public:
    enum class Tier : std::int64_t { normal = 0, reduced = 1, constrained = 2, minimal = 3 };
    static constexpr std::array<Tier, 4> allTiers{Tier::normal, Tier::reduced, Tier::constrained, Tier::minimal};
    static constexpr std::int64_t rawValue(Tier tier) noexcept { return static_cast<std::int64_t>(tier); }
    // None for any integer but 0 to 3.
    static std::optional<Tier> tierFromRawValue(std::int64_t value) noexcept;

    struct Loss {
        double value = 0;
        core::ContinuousPoint time{};

        bool operator==(const Loss&) const = default;
    };

    // One tick: the sample's network figures and the latest receiver feedback (at most 15 s old, else
    // `unknown` and none). Fields the policy does not read are kept so that the call mirrors the tick.
    struct Signals {
        std::optional<std::int64_t> availableBitrate = std::nullopt;
        std::optional<double> loss = std::nullopt;
        bool cpuLimited = false;
        std::optional<std::int64_t> activeFrames = std::nullopt;
        protocol::RemoteQualityProfile profile = protocol::RemoteQualityProfile::balanced;
        bool supportsAdaptiveInput = false;
        bool startupActive = false;
        protocol::RemoteVideoResourcePressure receiverPressure = protocol::RemoteVideoResourcePressure::unknown;
        std::optional<bool> receiverThermalLimited = std::nullopt;
        std::optional<protocol::RemoteVideoResourcePressure> receiverPlayoutPressure = std::nullopt;
        bool thermalLimited = false;
        bool qualityKnown = false;
        bool canProbe = false;
        bool bandwidthStarved = false;
        core::ContinuousPoint now{};
    };

    static constexpr std::chrono::seconds sampleGapExpiry{5};
    static constexpr std::chrono::seconds networkEvidenceWindow{5};
    static constexpr std::chrono::seconds idleWindow{15};

    // Always none.
    std::optional<Tier> consume(const Signals& signals);
    // Statistics sampling starts anew: counters cleared, the loss and the three instants forgotten; the
    // tier, the scale and the receiver flags stay.
    void resetSampling();
    // Switches to `tier`, noting the change at `now` (and, for a fast recovery, the promotion too).
    void apply(Tier tier, core::ContinuousPoint now, bool fastRecovery);
    // Forgets when the tier last changed and was last promoted fast.
    void clearChangeTimes();
    void setActiveResolutionScale(double scale) { activeResolutionScale_ = scale; }

    Tier tier() const { return tier_; }
    std::int64_t pressuredSamples() const { return pressuredSamples_; }
    std::optional<Tier> pressureTarget() const { return pressureTarget_; }
    bool pressureWasLossOnly() const { return pressureWasLossOnly_; }
    std::int64_t healthySamples() const { return healthySamples_; }
    std::int64_t cadenceHealthySamples() const { return cadenceHealthySamples_; }
    std::int64_t fastHealthySamples() const { return fastHealthySamples_; }
    std::optional<Tier> fastRecoveryTarget() const { return fastRecoveryTarget_; }
    std::optional<core::ContinuousPoint> lastFastPromotion() const { return lastFastPromotion_; }
    std::optional<core::ContinuousPoint> fastRecoveryDisabledUntil() const { return fastRecoveryDisabledUntil_; }
    std::optional<core::ContinuousPoint> lastChange() const { return lastChange_; }
    std::optional<core::ContinuousPoint> lastProbe() const { return lastProbe_; }
    std::optional<Loss> lastLoss() const { return lastLoss_; }
    bool receiverWasLimited() const { return receiverWasLimited_; }
    bool playoutLimited() const { return playoutLimited_; }
    bool receiverThermalWasLimited() const { return receiverThermalWasLimited_; }
    std::optional<core::ContinuousPoint> lastActiveFrame() const { return lastActiveFrame_; }
    std::optional<core::ContinuousPoint> lastNetworkEvidence() const { return lastNetworkEvidence_; }
    std::optional<core::ContinuousPoint> lastSampleTime() const { return lastSampleTime_; }
    double activeResolutionScale() const { return activeResolutionScale_; }

private:
    void clearCounters();

    Tier tier_ = Tier::normal;
    std::int64_t pressuredSamples_ = 0;
    std::optional<Tier> pressureTarget_;
    bool pressureWasLossOnly_ = false;
    std::int64_t healthySamples_ = 0;
    std::int64_t cadenceHealthySamples_ = 0;
    std::int64_t fastHealthySamples_ = 0;
    std::optional<Tier> fastRecoveryTarget_;
    std::optional<core::ContinuousPoint> lastFastPromotion_;
    std::optional<core::ContinuousPoint> fastRecoveryDisabledUntil_;
    std::optional<core::ContinuousPoint> lastChange_;
    std::optional<core::ContinuousPoint> lastProbe_;
    std::optional<Loss> lastLoss_;
    bool receiverWasLimited_ = false;
    bool playoutLimited_ = false;
    bool receiverThermalWasLimited_ = false;
    std::optional<core::ContinuousPoint> lastActiveFrame_;
    std::optional<core::ContinuousPoint> lastNetworkEvidence_;
    std::optional<core::ContinuousPoint> lastSampleTime_;
    double activeResolutionScale_ = 1.0;
};

}  // namespace lumorra::webrtc
