/*
 * Passes float samples from a writer to a reader through a fixed-size ring under one lock. Neither
 * side waits for data or space: a full ring drops its oldest samples, and an empty one reads as
 * zeros. The enabled flag gates both directions, and each change of it through the two switch
 * methods empties the ring but keeps the running totals.
 */
#include "LumorraRemoteWebRTC/audio/WebRTCAudioBuffer.h"

#include <cmath>
#include <cstdlib>

namespace lumorra::webrtc {

namespace {

std::int64_t checkedCapacity(std::int64_t capacity) {
    if (capacity <= 0) std::abort();
    return capacity;
}

}  // namespace

// Relies on capacity_ being declared before samples_, because the array size is read from the
// member after the check has passed.
WebRTCAudioBuffer::WebRTCAudioBuffer(std::int64_t capacity)
    : capacity_(checkedCapacity(capacity)), samples_(new float[static_cast<std::size_t>(capacity_)]()) {}

void WebRTCAudioBuffer::write(std::span<const float> samples, bool nonSilent) {
    std::scoped_lock lock(lock_);
    // Samples refused here do not enter the totals either. Accepted ones are counted in full, even
    // if they are overwritten before being read.
    if (!enabled_) return;
    const auto n = static_cast<std::int64_t>(samples.size());
    written_.frames += n;
    if (nonSilent) written_.nonSilentFrames += n;
    // The slot after the newest sample; wraps by comparison, not division.
    std::int64_t tail = head_ + count_;
    // With capacity 4, head 3 and count 2, the sum 5 wraps to slot 1.
    if (tail >= capacity_) tail -= capacity_;
    for (const float sample : samples) {
        // In a full ring the tail equals the head, so dropping the oldest sample frees exactly the
        // slot written next.
        if (count_ == capacity_) {  // full: the oldest goes
            head_ = head_ + 1 == capacity_ ? 0 : head_ + 1;
            --count_;
        }
        samples_[static_cast<std::size_t>(tail)] = std::isfinite(sample) ? sample : 0.0f;
        tail = tail + 1 == capacity_ ? 0 : tail + 1;
        ++count_;
    }
}

void WebRTCAudioBuffer::read(std::span<float> out) {
    std::scoped_lock lock(lock_);
    const bool enabled = enabled_;
    for (float& slot : out) {
        if (enabled && count_ > 0) {
            slot = samples_[static_cast<std::size_t>(head_)];
            head_ = head_ + 1 == capacity_ ? 0 : head_ + 1;
            --count_;
        } else {
            slot = 0.0f;
        }
    }
}

void WebRTCAudioBuffer::enableAndEmpty() {
    std::scoped_lock lock(lock_);
    enabled_ = true;
    // Old sample values stay in the array, but a zero count keeps read() from reaching them.
    head_ = 0;
    count_ = 0;
}

void WebRTCAudioBuffer::disableAndEmpty() {
    std::scoped_lock lock(lock_);
    head_ = 0;
    count_ = 0;
    enabled_ = false;
}

WebRTCAudioEvidence WebRTCAudioBuffer::written() const {
    std::scoped_lock lock(lock_);
    return written_;
}

bool WebRTCAudioBuffer::enabled() const {
    std::scoped_lock lock(lock_);
    return enabled_;
}

std::int64_t WebRTCAudioBuffer::count() const {
    std::scoped_lock lock(lock_);
    return count_;
}

}  // namespace lumorra::webrtc
