#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace lumorra::webrtc {

// Notices bytes arriving while nothing is decoded: after 3 s of stall it asks up to three times for a key
// frame, 3 s apart, and on a direct path then once for a connection restart. A plain value.
class WebRTCVideoDecodeRecoveryPolicy {
public:
    enum class Action { none, requestRefresh, requestRestart };

    struct Sample {
        std::optional<std::int64_t> decodedFrames = std::nullopt;
        std::optional<std::int64_t> receivedBytes = std::nullopt;
        std::optional<double> intervalSeconds = std::nullopt;
        std::optional<protocol::RemoteTransportPath> path = std::nullopt;
        std::optional<std::int64_t> receivedFrames = std::nullopt;
        core::ContinuousPoint now{};
    };

    static constexpr double maximumIntervalSeconds = 2.5;
    static constexpr std::chrono::seconds sampleGap{3};
    static constexpr std::chrono::seconds stallBeforeRequest{3};
    static constexpr std::chrono::seconds requestSpacing{3};
    static constexpr std::int64_t maximumRefreshes = 3;

    Action consume(const Sample& sample);

    // Everything but the path judgement back to the start.
    void reset();

    bool relayPath() const { return relayPath_; }
    std::optional<core::ContinuousPoint> stalledSince() const { return stalledSince_; }
    std::optional<core::ContinuousPoint> lastSample() const { return lastSample_; }
    std::optional<core::ContinuousPoint> lastRequest() const { return lastRequest_; }
    std::int64_t requests() const { return requests_; }
    bool restartRequested() const { return restartRequested_; }
    bool isStalled() const { return isStalled_; }

private:
    bool relayPath_ = false;
    std::optional<core::ContinuousPoint> stalledSince_;
    std::optional<core::ContinuousPoint> lastSample_;
    std::optional<core::ContinuousPoint> lastRequest_;
    std::int64_t requests_ = 0;
    bool restartRequested_ = false;
    bool isStalled_ = false;
};

}  // namespace lumorra::webrtc
