/*
 * Holds at most one captured frame of a requested display. request() names the display and empties
 * the slot, offer() fills it with the first matching frame that has new content, and take() hands
 * it over and ends the request.
 */
#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"

#include <utility>

namespace lumorra::host {

void HostAgentFrameMailbox::offer(const HostCapturedFrame& frame) {
    std::unique_lock hold(lock_, std::try_to_lock);
    // When the lock is taken, the frame is skipped so that the caller never waits.
    if (!hold.owns_lock()) return;
    if (!requestedDisplay_ || frame.display.id != *requestedDisplay_ || !frame.hasNewContent || frame_) return;
    frame_ = frame;
}

void HostAgentFrameMailbox::clear() {
    // Declared outside the locked block, so the old frame is destroyed after the lock is released.
    std::optional<HostCapturedFrame> dropped;
    {
        std::scoped_lock hold(lock_);
        requestedDisplay_.reset();
        dropped = std::exchange(frame_, std::nullopt);
    }
}

void HostAgentFrameMailbox::request(std::string displayId) {
    std::optional<HostCapturedFrame> dropped;
    {
        std::scoped_lock hold(lock_);
        requestedDisplay_ = std::move(displayId);
        dropped = std::exchange(frame_, std::nullopt);
    }
}

std::optional<HostCapturedFrame> HostAgentFrameMailbox::take() {
    std::scoped_lock hold(lock_);
    requestedDisplay_.reset();
    return std::exchange(frame_, std::nullopt);
}

}  // namespace lumorra::host
