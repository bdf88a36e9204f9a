#pragma once

#include <cstdint>
#include <optional>

namespace lumorra::webrtc::rtc {

// Buffer times of a send line from its frames' capture times: each frame is placed its capture time after the
// first, less the least delay from capture to hand-over seen so far. Frames so keep their capture spacing
// whatever the encoder took, and none is stamped later than now (which would hold it back downstream). Times
// grow strictly. Used on one thread at a time.
class WebrtcbinCaptureTimes {
public:
    // `captureNs`: the frame's capture time (any origin); `nowNs`: the line's clock now; `runningNs`: the
    // pipeline's running time now, which places the first frame.
    std::uint64_t place(std::int64_t captureNs, std::int64_t nowNs, std::uint64_t runningNs);

    // A capture time on the 90 kHz RTP clock in nanoseconds, unwrapped against the one before.
    std::int64_t fromRtp(std::uint32_t rtpTimestamp);

private:
    std::optional<std::int64_t> firstCaptureNs_;
    std::int64_t firstNowNs_ = 0;
    std::uint64_t firstRunningNs_ = 0;
    std::int64_t leastDelayNs_ = 0;
    std::optional<std::uint64_t> last_;
    std::optional<std::uint32_t> lastRtp_;
    std::int64_t ticks_ = 0;
};

}  // namespace lumorra::webrtc::rtc
