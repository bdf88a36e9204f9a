#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"

#include <utility>

namespace lumorra::host {

void HostAgentFrameMailbox::request(std::string displayId) {
    std::scoped_lock hold(lock_);
    if (frame_ && frame_->display.id != displayId) frame_.reset();
    displayId_ = std::move(displayId);
    requested_.store(true, std::memory_order_release);
}

void HostAgentFrameMailbox::offer(const HostCapturedFrame& frame) {
    if (!requested_.load(std::memory_order_acquire)) return;
    std::unique_lock hold(lock_, std::try_to_lock);
    if (!hold.owns_lock()) return;
    if (!displayId_ || frame.display.id != *displayId_) return;
    frame_ = frame;
}

std::optional<HostCapturedFrame> HostAgentFrameMailbox::take() {
    std::scoped_lock hold(lock_);
    return std::exchange(frame_, std::nullopt);
}

void HostAgentFrameMailbox::clear() {
    std::scoped_lock hold(lock_);
    requested_.store(false, std::memory_order_release);
    displayId_.reset();
    frame_.reset();
}

}  // namespace lumorra::host
