/*
 * Derives a bitrate floor from bandwidth estimates gathered while the link was unpressured. Each
 * call ages out old readings and classes the tick as pressured or not, then either falls to the
 * minimum floor and suspends itself, or records the readings and recomputes the floor from the
 * best estimate. The order matters: a round trip is compared with earlier ones before it joins
 * them.
 */
#include "LumorraRemoteWebRTC/adaptation/WebRTCValidatedBitrateFloor.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace lumorra::webrtc {

std::int64_t WebRTCValidatedBitrateFloor::consume(const Signals& signals) {
    const core::ContinuousPoint now = signals.now;
    // Readings belong to one path; an unknown path keeps them.
    if (signals.path && (!path_ || *path_ != *signals.path)) {
        reset();
        path_ = signals.path;
    }
    // After a long gap the remembered path is replaced as well, and becomes empty when this signal
    // carries none.
    if (lastSampleAt_ && now - *lastSampleAt_ > sampleGapExpiry) {
        reset();
        path_ = signals.path;
    }
    lastSampleAt_ = now;

    const auto stale = [now](const auto& reading) { return now - reading.at > readingLifetime; };
    std::erase_if(estimates_, stale);
    std::erase_if(roundTrips_, stale);

    const std::optional<double> loss = signals.loss;
    const bool lossValid = loss && !std::isnan(*loss) && *loss >= 0 && *loss <= 1;
    const double lossValue = lossValid ? *loss : 0;

    const std::optional<double> rtt = signals.roundTripTimeMs;
    const bool rttValid = rtt && std::isfinite(*rtt) && *rtt > 0;
    bool spike = false;
    if (rttValid) {
        // A value repeated from the last tick is the same measurement, not a new spike.
        if (!(lastRttMs_ && *lastRttMs_ == *rtt) && !roundTrips_.empty()) {
            const double baseline = std::min_element(roundTrips_.begin(), roundTrips_.end(), [](const auto& a, const auto& b) {
                                        return a.ms < b.ms;
                                    })->ms;
            // With a lowest recent round trip of 40 ms the limit is 160 ms: 160 is no spike, 161
            // is.
            spike = 1.5 * baseline + 100 < *rtt;
        }
        lastRttMs_ = *rtt;
    }

    const bool pressured = lossValue >= pressureLoss || signals.playoutLimited || spike;
    // Keeps the last three ticks as bits. From 101, the mask leaves 01, the shift gives 010, and a
    // pressured tick makes 011, which has two bits set and trips the check below.
    pressureHistory_ = static_cast<std::uint8_t>(((pressureHistory_ & 3) << 1) | (pressured ? 1 : 0));
    if (std::popcount(pressureHistory_) >= 2) {
        // Clearing the history means two fresh pressured ticks are needed to trip again. Round
        // trips are kept, so spikes still have a baseline during the suspension.
        pressureHistory_ = 0;
        estimates_.clear();
        suspendedUntil_ = now + suspension;
        floorBps_ = minimumFloorBps;
        return minimumFloorBps;
    }
    // Tested after the pressure check, so renewed pressure can extend a running suspension. No
    // readings are recorded until it ends.
    if (suspendedUntil_ && now < *suspendedUntil_) return floorBps_;

    if (rttValid && lossValid && !pressured && signals.availableBps && *signals.availableBps > 0) {
        estimates_.push_back({*signals.availableBps, now});
        roundTrips_.push_back({*rtt, now});
    }

    std::int64_t floor = 0;
    if (!estimates_.empty()) {
        const std::int64_t best =
            std::max_element(estimates_.begin(), estimates_.end(), [](const auto& a, const auto& b) { return a.bps < b.bps; })->bps;
        // Takes a quarter of the best estimate, caps it, then rounds down to a whole step. If the
        // step were 50000, a best of 1100000 would give 275000 and then 250000.
        floor = std::min<std::int64_t>(best / 4, maximumFloorBps) / floorStepBps * floorStepBps;
    }
    floorBps_ = floor > minimumFloorBps ? floor : minimumFloorBps;
    return floorBps_;
}

void WebRTCValidatedBitrateFloor::reset() {
    estimates_.clear();
    roundTrips_.clear();
    pressureHistory_ = 0;
    suspendedUntil_.reset();
    lastSampleAt_.reset();
    lastRttMs_.reset();
    floorBps_ = minimumFloorBps;
}

}  // namespace lumorra::webrtc
