#pragma once

#include "LumorraRemoteMac/capture/HostCapturedFrame.h"

#include <mutex>
#include <optional>
#include <string>

namespace lumorra::host {

// A one-frame hand-over from the capture path to the visual agent probe. The capture path offers every
// frame; only while the probe has asked for a display is one kept: the first frame of that display with
// new content. offer() never waits: a frame that meets the lock taken is dropped, not queued.
class HostAgentFrameMailbox {
public:
    // Capture path, any thread.
    void offer(const HostCapturedFrame& frame);
    // Forgets the asked display and drops a held frame.
    void clear();

private:
    friend class HostAgentVisualProbe;
    friend struct HostAgentFrameMailboxProbe;  // tests play the probe's two steps

    // Asks for a frame of `displayId`; a frame left from an earlier ask goes.
    void request(std::string displayId);
    // The held frame, if any; the ask ends with it.
    std::optional<HostCapturedFrame> take();

    std::mutex lock_;
    std::optional<std::string> requestedDisplay_;
    std::optional<HostCapturedFrame> frame_;  // only ever one of the asked display
};

}  // namespace lumorra::host
