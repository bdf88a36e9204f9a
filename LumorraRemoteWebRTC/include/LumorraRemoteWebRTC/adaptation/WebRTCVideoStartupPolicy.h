#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteProtocol/quality/RemoteQualityProfile.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"

#include <cstdint>
#include <optional>

namespace lumorra::webrtc {

// The start-up phase of the outgoing video. The engine makes it inactive and nothing activates it, so
// `consume` never acts; the engine reads `isActive` for its diagnostics, replaces the value (inactive)
// whenever it is configured and clears its sampling evidence whenever statistics sampling starts.
class WebRTCVideoStartupPolicy {
public:
    enum class Action { release, handoffWithHeadroom, handoff };

    struct Loss {
        double value = 0;
        core::ContinuousPoint time{};
        bool operator==(const Loss&) const = default;
    };
    struct Signals {
        std::optional<std::int64_t> availableBitrate = std::nullopt;
        std::optional<double> loss = std::nullopt;
        std::optional<std::int64_t> encodedFrames = std::nullopt;
        bool cpuLimited = false;
        bool resourceLimited = false;
        bool qualityKnown = false;
        protocol::RemoteQualityProfile profile = protocol::RemoteQualityProfile::balanced;
        std::optional<protocol::RemoteTransportPath> icePath = std::nullopt;
        bool playoutLimited = false;
        core::ContinuousPoint now{};
    };

    // Every field, in declaration order.
    struct State {
        bool isActive = false;
        std::int64_t fastHealthySamples = 0;
        std::int64_t moderateHealthySamples = 0;
        std::int64_t healthySamples = 0;
        std::optional<Loss> lastLoss = std::nullopt;
        std::optional<core::ContinuousPoint> lastSample = std::nullopt;
        std::optional<core::ContinuousPoint> lastEncodedEvidence = std::nullopt;
    };

    WebRTCVideoStartupPolicy() = default;
    explicit WebRTCVideoStartupPolicy(const State& state);

    // Inactive: none, and nothing changes. No start-up run exists to drive an active one either: none.
    std::optional<Action> consume(const Signals& signals);
    // Statistics sampling starts anew: the three sample counts and the three instants are cleared;
    // whether start-up is active stays.
    void resetSampling();

    bool isActive() const { return isActive_; }
    std::int64_t fastHealthySamples() const { return fastHealthySamples_; }
    std::int64_t moderateHealthySamples() const { return moderateHealthySamples_; }
    std::int64_t healthySamples() const { return healthySamples_; }
    std::optional<Loss> lastLoss() const { return lastLoss_; }
    std::optional<core::ContinuousPoint> lastSample() const { return lastSample_; }
    std::optional<core::ContinuousPoint> lastEncodedEvidence() const { return lastEncodedEvidence_; }

    bool operator==(const WebRTCVideoStartupPolicy&) const = default;

private:
    bool isActive_ = false;
    std::int64_t fastHealthySamples_ = 0;
    std::int64_t moderateHealthySamples_ = 0;
    std::int64_t healthySamples_ = 0;
    std::optional<Loss> lastLoss_;
    std::optional<core::ContinuousPoint> lastSample_;
    std::optional<core::ContinuousPoint> lastEncodedEvidence_;
};

}  // namespace lumorra::webrtc
