#include "rtc/WebrtcbinCaptureTimes.h"

#include <algorithm>

namespace lumorra::webrtc::rtc {

std::uint64_t WebrtcbinCaptureTimes::place(std::int64_t captureNs, std::int64_t nowNs, std::uint64_t runningNs) {
    if (!firstCaptureNs_) {
        firstCaptureNs_ = captureNs;
        firstNowNs_ = nowNs;
        firstRunningNs_ = runningNs;
    }
    const std::int64_t captured = captureNs - *firstCaptureNs_;
    leastDelayNs_ = std::min(leastDelayNs_, nowNs - firstNowNs_ - captured);
    const std::int64_t at = static_cast<std::int64_t>(firstRunningNs_) + captured + leastDelayNs_;
    std::uint64_t time = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    // A capture time that steps back keeps the last one's.
    if (last_ && time <= *last_) time = *last_ + 1;
    last_ = time;
    return time;
}

std::int64_t WebrtcbinCaptureTimes::fromRtp(std::uint32_t rtpTimestamp) {
    if (lastRtp_) ticks_ += static_cast<std::int32_t>(rtpTimestamp - *lastRtp_);
    lastRtp_ = rtpTimestamp;
    // Nanoseconds from 90 kHz ticks, rounding toward zero either side of the first.
    const std::int64_t whole = ticks_ / 9;
    return whole * 100'000 + (ticks_ % 9) * 100'000 / 9;
}

}  // namespace lumorra::webrtc::rtc
