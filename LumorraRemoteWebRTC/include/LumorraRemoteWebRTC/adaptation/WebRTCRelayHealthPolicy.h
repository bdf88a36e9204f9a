#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace lumorra::webrtc {

// Judges each tick whether a relayed path starves the encoder while the screen has new content, and
// asks once per episode for a key frame after two degraded ticks in a row. An episode ends with a path
// change, a gap of more than 3 s between eligible ticks or any ineligible tick. A plain value.
class WebRTCRelayHealthPolicy {
public:
    struct Decision {
        bool refresh = false;  // ask for a key frame now
        bool degraded = false;
        std::int64_t degradedSamples = 0;
        std::int64_t refreshCount = 0;
        bool operator==(const Decision&) const = default;
    };
    struct Sample {
        std::optional<protocol::RemoteTransportPath> path = std::nullopt;
        std::optional<std::int64_t> availableBitrateBps = std::nullopt;
        std::optional<double> packetLossFraction = std::nullopt;
        std::optional<double> roundTripTimeMs = std::nullopt;
        std::optional<double> sendQueueMs = std::nullopt;
        std::optional<std::int64_t> encodedFrames = std::nullopt;
        bool pendingContent = false;
        core::ContinuousPoint now{};
    };

    static constexpr std::int64_t maximumDegradedSamples = 600;
    static constexpr std::chrono::seconds sampleGap{3};
    static constexpr double highSendQueueMs = 150;
    static constexpr double highLoss = 0.02;
    static constexpr double highRoundTripMs = 500;
    static constexpr std::int64_t lowBitrateBps = 800'000;

    Decision consume(const Sample& sample);

    const std::optional<protocol::RemoteTransportPath>& path() const { return path_; }
    std::optional<core::ContinuousPoint> lastSample() const { return lastSample_; }
    std::int64_t degradedSamples() const { return degradedSamples_; }
    std::int64_t refreshCount() const { return refreshCount_; }

private:
    void resetEpisode();

    std::optional<protocol::RemoteTransportPath> path_;
    std::optional<core::ContinuousPoint> lastSample_;
    std::int64_t degradedSamples_ = 0;
    std::int64_t refreshCount_ = 0;
};

}  // namespace lumorra::webrtc
