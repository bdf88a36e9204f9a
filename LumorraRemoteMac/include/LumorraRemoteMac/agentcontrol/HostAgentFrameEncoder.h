#pragma once

#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraPlatform/input/InputEventSink.h"
#include "LumorraRemoteMac/agentcontrol/FrameCounter.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrame.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameBudget.h"
#include "LumorraRemoteMac/capture/HostDirectDisplayFrame.h"
#include "LumorraRemoteMac/display/HostDisplayGeometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumorra::host {

// Grabs one display and makes it an agent frame. The functions may be called from any thread; capture
// blocks (grab and JPEG search), so it runs off the coordinator.
struct HostAgentFrameEncoder {
    std::function<std::optional<platform::BGRAPicture>(std::uint32_t displayId)> grab;
    std::function<std::optional<HostDisplayGeometry>(std::uint32_t displayId)> geometry;
    std::function<std::optional<HostPoint>()> pointer;
    HostAgentFrameBudget::JpegEncoder jpeg = HostAgentFrameBudget::imageIOJPEG;
    FrameCounter* counter = &FrameCounter::shared();

    // The display without the privacy covers, else whatever is on screen there; the pointer from `input`.
    static HostAgentFrameEncoder live(std::shared_ptr<const HostDirectDisplayFrame> direct,
                                      std::shared_ptr<platform::WindowServer> windowServer,
                                      std::shared_ptr<platform::InputEventSink> input);

    // `blocked` in global points. Throws HostAgentFrameError: displayLost without geometry, captureFailed
    // without a picture, frameTooLarge when no size and quality fits the budget.
    HostAgentFrame capture(std::uint32_t displayId, std::uint64_t epoch, std::int64_t maxEdge,
                           const std::vector<HostRect>& blocked, bool secureInput, std::int64_t now) const;
};

}  // namespace lumorra::host
