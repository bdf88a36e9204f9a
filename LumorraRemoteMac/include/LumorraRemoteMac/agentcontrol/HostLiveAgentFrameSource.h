#pragma once

#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameEncoder.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameSource.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::host {

// The displays of the window server, each bound by its decimal number to the frame encoder. Keeps no
// state between calls; any thread.
class HostLiveAgentFrameSource final : public HostAgentFrameSource {
public:
    HostLiveAgentFrameSource(HostAgentFrameEncoder encoder, std::shared_ptr<platform::WindowServer> windowServer);

    // Digits with an optional leading "+", at most 4294967295, nothing else.
    static std::optional<std::uint32_t> displayNumber(std::string_view text);

    // In the system's order; a display without geometry is left out; empty when the list cannot be read.
    std::vector<HostAgentDisplay> displays() override;
    std::optional<HostDisplayGeometry> geometry(const std::string& displayId) override;
    // display_lost for an id that is no number, without asking the encoder.
    HostAgentFrame capture(const std::string& displayId, std::uint64_t epoch, std::int64_t maxEdge,
                           const std::vector<HostRect>& blocked, bool secureInput, std::int64_t now) override;

private:
    HostAgentFrameEncoder encoder_;
    std::shared_ptr<platform::WindowServer> windowServer_;
};

}  // namespace lumorra::host
