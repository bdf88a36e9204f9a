/*
 * Blocks a reader on a condition variable until its message fits the bound. Setters change state
 * under the mutex and notify after dropping it, so woken threads can take it.
 */
#include "rtc/RtcReceiveGate.h"

#include <algorithm>

namespace lumorra::webrtc::rtc {

void RtcReceiveGate::setBound(std::uint64_t bytes) {
    {
        std::scoped_lock lock(mutex_);
        bound_ = bytes;
    }
    changed_.notify_all();
}

bool RtcReceiveGate::enter(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    // With a bound of 100 and 80 held, a message of 30 waits until at most 70 are held.
    changed_.wait(lock, [&] { return closed_ || bound_ == 0 || held_ == 0 || held_ + bytes <= bound_; });
    if (closed_) return false;
    if (bound_ != 0) held_ += bytes;
    return true;
}

void RtcReceiveGate::release(std::uint64_t bytes) {
    {
        std::scoped_lock lock(mutex_);
        // Bytes that came in before a bound was set were never counted.
        held_ -= std::min(held_, bytes);
    }
    changed_.notify_all();
}

void RtcReceiveGate::close() {
    {
        std::scoped_lock lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::uint64_t RtcReceiveGate::held() const {
    std::scoped_lock lock(mutex_);
    return held_;
}

}  // namespace lumorra::webrtc::rtc
