#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumorra::webrtc {

// How low the sender's bandwidth estimate may fall: a quarter of the best available bitrate the path has
// carried cleanly within the last minute (known loss under 2 %, a valid round trip without a spike, no
// playout pressure), in 250,000 bit/s steps between 300,000 and 1,500,000. Two pressured ticks of the
// last three withdraw that trust for 10 s; a new path or a gap of more than 5 s forgets it. A plain value.
class WebRTCValidatedBitrateFloor {
public:
    struct Estimate {
        std::int64_t bps = 0;
        core::ContinuousPoint at{};
        bool operator==(const Estimate&) const = default;
    };
    struct RoundTrip {
        double ms = 0;
        core::ContinuousPoint at{};
        bool operator==(const RoundTrip&) const = default;
    };
    struct Signals {
        std::optional<std::int64_t> availableBps = std::nullopt;
        std::optional<double> loss = std::nullopt;
        std::optional<double> roundTripTimeMs = std::nullopt;
        bool playoutLimited = false;
        std::optional<protocol::RemoteTransportPath> path = std::nullopt;
        core::ContinuousPoint now{};
    };

    static constexpr std::int64_t minimumFloorBps = 300'000;
    static constexpr std::int64_t maximumFloorBps = 1'500'000;
    static constexpr std::int64_t floorStepBps = 250'000;
    static constexpr double pressureLoss = 0.02;
    static constexpr std::chrono::seconds readingLifetime{60};
    static constexpr std::chrono::seconds sampleGapExpiry{5};
    static constexpr std::chrono::seconds suspension{10};

    // The floor to apply now, never below 300,000.
    std::int64_t consume(const Signals& signals);

    const std::vector<Estimate>& estimates() const { return estimates_; }
    const std::vector<RoundTrip>& roundTrips() const { return roundTrips_; }
    std::uint8_t pressureHistory() const { return pressureHistory_; }
    std::optional<core::ContinuousPoint> suspendedUntil() const { return suspendedUntil_; }
    const std::optional<protocol::RemoteTransportPath>& path() const { return path_; }
    std::optional<core::ContinuousPoint> lastSampleAt() const { return lastSampleAt_; }
    std::optional<double> lastRttMs() const { return lastRttMs_; }
    std::int64_t floorBps() const { return floorBps_; }

private:
    void reset();

    std::vector<Estimate> estimates_;
    std::vector<RoundTrip> roundTrips_;
    std::uint8_t pressureHistory_ = 0;
    std::optional<core::ContinuousPoint> suspendedUntil_;
    std::optional<protocol::RemoteTransportPath> path_;
    std::optional<core::ContinuousPoint> lastSampleAt_;
    std::optional<double> lastRttMs_;
    std::int64_t floorBps_ = minimumFloorBps;
};

}  // namespace lumorra::webrtc
