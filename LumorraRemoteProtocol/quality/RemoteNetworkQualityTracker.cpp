#include "LumorraRemoteProtocol/quality/RemoteNetworkQualityTracker.h"

#include "LumorraRemoteProtocol/quality/RemoteNetworkQualityPolicy.h"

#include <algorithm>

namespace lumorra::protocol {

RemoteNetworkQualityTracker::RemoteNetworkQualityTracker(std::int64_t requiredUpgradeSamples)
    : requiredUpgradeSamples_(std::max<std::int64_t>(requiredUpgradeSamples, 1)) {}

void RemoteNetworkQualityTracker::clearCandidate() noexcept {
    upgradeCandidate_.reset();
    upgradeStreak_ = 0;
}

void RemoteNetworkQualityTracker::reset() {
    level_.reset();
    lastSampleAt_.reset();
    clearCandidate();
}

std::optional<RemoteNetworkQualityLevel> RemoteNetworkQualityTracker::expire(core::UptimePoint now) {
    // A clock read earlier than the last sample gives a negative age and expires nothing.
    if (lastSampleAt_ && now - *lastSampleAt_ >= sampleLifetime) reset();
    return level_;
}

std::optional<RemoteNetworkQualityLevel> RemoteNetworkQualityTracker::ingest(double roundTripTimeMs,
                                                                             double packetLossFraction,
                                                                             core::UptimePoint now) {
    expire(now);
    const std::optional<RemoteNetworkQualityLevel> sample =
        RemoteNetworkQualityPolicy::level(roundTripTimeMs, packetLossFraction);
    // Unusable measurements do not keep a level alive.
    if (!sample) return level_;
    lastSampleAt_ = now;
    if (!level_ || *sample < *level_) {
        level_ = sample;
        clearCandidate();
    } else if (*sample == *level_) {
        clearCandidate();
    } else {
        if (upgradeCandidate_ == sample) {
            ++upgradeStreak_;
        } else {
            upgradeCandidate_ = sample;
            upgradeStreak_ = 1;
        }
        if (upgradeStreak_ >= requiredUpgradeSamples_) {
            level_ = sample;
            clearCandidate();
        }
    }
    return level_;
}

}  // namespace lumorra::protocol
