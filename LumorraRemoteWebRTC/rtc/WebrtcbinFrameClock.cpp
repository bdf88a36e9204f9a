/*
 * Times frames through a codec and counts them. Each input queues its timestamp and arrival; an
 * output finds its input by timestamp or by order, adds the delay to a running total and notes its
 * own time for the one-second rate. One mutex guards all of it, so the counters can be read from
 * other threads.
 */
#include "rtc/WebrtcbinFrameClock.h"

#include <algorithm>

namespace lumorra::webrtc::rtc {

void WebrtcbinFrameClock::input(std::uint64_t pts, std::int64_t now) {
    std::scoped_lock lock(mutex_);
    ++inputs_;
    pending_.emplace_back(pts, now);
    // A codec that holds frames back never matches them all; keep the queue short.
    if (pending_.size() > 64) {
        pending_.pop_front();
        ++dropped_;
    }
}

void WebrtcbinFrameClock::output(std::uint64_t pts, std::int64_t now) {
    std::scoped_lock lock(mutex_);
    ++outputs_;
    // With inputs 1000, 2000 and 3000 queued, an output of 2000 drops 1000, matches 2000 and
    // leaves 3000 waiting.
    while (!pending_.empty() && pending_.front().first < pts) {
        pending_.pop_front();
        ++dropped_;
    }
    if (!pending_.empty() && pending_.front().first == pts) {
        totalSeconds_ += static_cast<double>(now - pending_.front().second) / 1e6;
        pending_.pop_front();
    }
    recent_.push_back(now);
    while (!recent_.empty() && recent_.front() <= now - 1'000'000) recent_.pop_front();
}

void WebrtcbinFrameClock::outputInOrder(std::int64_t now) {
    std::scoped_lock lock(mutex_);
    ++outputs_;
    // An output with nothing queued still counts, but adds no time.
    if (!pending_.empty()) {
        totalSeconds_ += static_cast<double>(now - pending_.front().second) / 1e6;
        pending_.pop_front();
    }
    recent_.push_back(now);
    while (!recent_.empty() && recent_.front() <= now - 1'000'000) recent_.pop_front();
}

void WebrtcbinFrameClock::abandonLast() {
    std::scoped_lock lock(mutex_);
    if (pending_.empty()) return;
    pending_.pop_back();
    ++dropped_;
}

std::uint64_t WebrtcbinFrameClock::inputs() const {
    std::scoped_lock lock(mutex_);
    return inputs_;
}

std::uint64_t WebrtcbinFrameClock::outputs() const {
    std::scoped_lock lock(mutex_);
    return outputs_;
}

std::uint64_t WebrtcbinFrameClock::dropped() const {
    std::scoped_lock lock(mutex_);
    return dropped_;
}

double WebrtcbinFrameClock::totalSeconds() const {
    std::scoped_lock lock(mutex_);
    return totalSeconds_;
}

double WebrtcbinFrameClock::framesPerSecond(std::int64_t now) const {
    std::scoped_lock lock(mutex_);
    // Counts afresh against the given time, so the rate falls to zero when outputs stop.
    return static_cast<double>(std::count_if(recent_.begin(), recent_.end(),
                                             [now](std::int64_t t) { return t > now - 1'000'000; }));
}

}  // namespace lumorra::webrtc::rtc
