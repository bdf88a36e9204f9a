#pragma once

#include "LumorraRemoteProtocol/quality/RemoteNetworkQualityLevel.h"

#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace lumorra::protocol {

// Smooths a stream of measurements into the level shown: a worse level is shown at once, a better one
// only after `requiredUpgradeSamples` consecutive samples of that same level, and the level is
// forgotten when no valid sample arrived for `sampleLifetime`. The caller passes the current time.
class RemoteNetworkQualityTracker {
public:
    static constexpr core::Duration sampleLifetime = std::chrono::seconds(5);

    // A count below 1 counts as 1.
    explicit RemoteNetworkQualityTracker(std::int64_t requiredUpgradeSamples);

    std::optional<RemoteNetworkQualityLevel> ingest(double roundTripTimeMs, double packetLossFraction,
                                                    core::UptimePoint now);
    std::optional<RemoteNetworkQualityLevel> expire(core::UptimePoint now);
    void reset();

    std::optional<RemoteNetworkQualityLevel> level() const noexcept { return level_; }
    std::int64_t requiredUpgradeSamples() const noexcept { return requiredUpgradeSamples_; }

    bool operator==(const RemoteNetworkQualityTracker&) const = default;

private:
    void clearCandidate() noexcept;

    std::optional<RemoteNetworkQualityLevel> level_;
    std::optional<core::UptimePoint> lastSampleAt_;
    std::optional<RemoteNetworkQualityLevel> upgradeCandidate_;
    std::int64_t upgradeStreak_ = 0;
    std::int64_t requiredUpgradeSamples_;
};

}  // namespace lumorra::protocol
