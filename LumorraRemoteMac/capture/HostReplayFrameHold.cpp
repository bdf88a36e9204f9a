/*
 * Keeps a private copy of the latest frame so that it can be sent again when the screen delivers
 * nothing new. consider() stores the copy, snapshotAndBump() hands it out with a later timestamp,
 * and reset() drops it and invalidates copies still being made.
 */
#include "LumorraRemoteMac/capture/HostReplayFrameHold.h"

#include <algorithm>
#include <utility>

namespace lumorra::host {

HostReplayFrameHold::HostReplayFrameHold(std::shared_ptr<platform::PixelBufferAllocator> allocator)
    : pool_(poolCapacity, std::move(allocator)) {}

// The pixels are copied without lock_ so that readers are not held up. If reset() ran meanwhile,
// the revision differs and the copy is discarded.
void HostReplayFrameHold::consider(const HostCapturedFrame& frame, const std::function<bool()>& isCurrent) {
    std::uint64_t revision = 0;
    {
        std::scoped_lock lock(lock_);
        revision = revision_;
    }
    std::shared_ptr<platform::PixelBuffer> copy;
    if (frame.pixelBuffer) copy = pool_.copy(*frame.pixelBuffer);

    std::optional<HostCapturedFrame> dropped;  // released after the lock
    std::scoped_lock lock(lock_);
    if (revision_ != revision) return;
    // A failed copy also clears the held frame, as replaying it would show a picture older than
    // the one just seen.
    if (!copy) {
        dropped = std::exchange(frame_, std::nullopt);
        return;
    }
    if (!isCurrent || !isCurrent()) return;
    dropped = std::exchange(frame_, HostCapturedFrame{std::move(copy), frame.timestampNs, frame.display, true, false});
}

std::optional<HostCapturedFrame> HostReplayFrameHold::snapshotAndBump(std::int64_t step) {
    std::scoped_lock lock(lock_);
    if (!frame_) return std::nullopt;
    // A step below 1 counts as 1. The new time is stored back, so from 100 two calls with step 10
    // give 110 and 120; the unsigned sum avoids signed overflow.
    const auto add = static_cast<std::uint64_t>(std::max<std::int64_t>(step, 1));
    frame_->timestampNs = static_cast<std::int64_t>(static_cast<std::uint64_t>(frame_->timestampNs) + add);
    frame_->hasNewContent = false;
    frame_->isReplay = true;
    return frame_;
}

void HostReplayFrameHold::reset() {
    std::optional<HostCapturedFrame> dropped;  // its buffer goes back to the pool after the lock
    std::scoped_lock lock(lock_);
    dropped = std::exchange(frame_, std::nullopt);
    ++revision_;
}

std::optional<HostCapturedFrame> HostReplayFrameHold::held() const {
    std::scoped_lock lock(lock_);
    return frame_;
}

std::uint64_t HostReplayFrameHold::revision() const {
    std::scoped_lock lock(lock_);
    return revision_;
}

}  // namespace lumorra::host
