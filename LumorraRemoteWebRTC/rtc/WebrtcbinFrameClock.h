#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace lumorra::webrtc::rtc {

// The frames of one video line, counted at the encoder's or decoder's pads.
class WebrtcbinFrameClock {
public:
    void input(std::uint64_t pts, std::int64_t nowUs);
    // Time from the matching input, in seconds; inputs before it that never came out are dropped frames.
    void output(std::uint64_t pts, std::int64_t nowUs);
    // For a codec that moves timestamps (x264enc adds an offset): the oldest input is the match.
    void outputInOrder(std::int64_t nowUs);
    // The newest input will never come out: counted as dropped.
    void abandonLast();

    std::uint64_t inputs() const;
    std::uint64_t outputs() const;
    std::uint64_t dropped() const;
    double totalSeconds() const;
    double framesPerSecond(std::int64_t nowUs) const;

private:
    mutable std::mutex mutex_;
    std::deque<std::pair<std::uint64_t, std::int64_t>> pending_;
    std::deque<std::int64_t> recent_;
    std::uint64_t inputs_ = 0;
    std::uint64_t outputs_ = 0;
    std::uint64_t dropped_ = 0;
    double totalSeconds_ = 0;
};

}  // namespace lumorra::webrtc::rtc
