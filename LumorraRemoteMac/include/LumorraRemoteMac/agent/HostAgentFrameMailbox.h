#pragma once

#include "LumorraRemoteMac/capture/HostCapturedFrame.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace lumorra::host {

// A one-frame mailbox between the capture path and agent detection: a reader asks for the next frame of
// a display, the capture path offers every frame, and only a frame of the asked display is kept (the
// newest one). offer() never blocks: with nothing asked it is one atomic load, and a frame that meets a
// reader holding the lock is skipped (the next one is offered a frame later).
class HostAgentFrameMailbox {
public:
    // Asks for frames of this display from now on; drops a held frame of another display.
    void request(std::string displayId);
    // Capture path, any thread.
    void offer(const HostCapturedFrame& frame);
    // The held frame, which is handed out once; the request stays.
    std::optional<HostCapturedFrame> take();
    // Drops the request and any held frame.
    void clear();

    bool isRequested() const noexcept { return requested_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> requested_{false};
    std::mutex lock_;
    std::optional<std::string> displayId_;
    std::optional<HostCapturedFrame> frame_;
};

}  // namespace lumorra::host
