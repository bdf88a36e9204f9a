#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace lumorra::webrtc::rtc {

// The framework's bounds of the sending rate estimate, in bits per second.
struct RtcBitrateBounds {
    std::int64_t minimumBps = 300'000;
    std::int64_t maximumBps = 16'000'000;

    bool operator==(const RtcBitrateBounds&) const = default;
};

// A loss-based estimate of the rate a path carries, fed once per RTCP receiver report with the loss it
// reports: below 2 % it grows by 8 %, from 2 % to 10 % it holds, above 10 % it falls by half the loss. It
// stays within its bounds. Safe to use from any thread (reports arrive on the framework's).
class RtcRateEstimator {
public:
    static constexpr std::int64_t kStartBps = 2'000'000;

    RtcRateEstimator() = default;

    // New bounds; a current value restarts the estimate there (clamped), none keeps it (clamped).
    void setBounds(std::int64_t minimumBps, std::optional<std::int64_t> currentBps, std::int64_t maximumBps);
    // One receiver report's fraction lost, 0 to 1 (values outside are clamped; NaN is ignored).
    void onReceiverReport(double lossFraction);

    std::int64_t estimateBps() const;
    RtcBitrateBounds bounds() const;
    std::uint64_t reports() const;

private:
    mutable std::mutex mutex_;
    RtcBitrateBounds bounds_;
    double estimate_ = kStartBps;
    std::uint64_t reports_ = 0;
};

}  // namespace lumorra::webrtc::rtc
