#pragma once

#include "LumorraRemoteMac/display/HostPoint.h"
#include "LumorraRemoteMac/display/HostRect.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {

// One captured picture of a display and what an agent needs to aim at it. Positions are frame pixels.
struct HostAgentFrame {
    std::string frameId;
    std::uint64_t epoch = 0;
    std::string displayId;
    std::int64_t capturedAt = 0;  // wall ms since 1970
    std::int64_t width = 0;
    std::int64_t height = 0;
    double pointsPerPixel = 0;  // display points per frame pixel, both axes
    std::vector<std::uint8_t> jpeg;
    std::optional<HostPoint> cursor;
    std::vector<HostRect> blockedRects;
    bool secureInput = false;

    bool operator==(const HostAgentFrame&) const = default;

    // The copy kept for later acts: the picture is not needed to check an action against it.
    HostAgentFrame withoutPicture() const;
    // The reply's frame object: the picture as standard Base64 and its length before encoding.
    nlohmann::json object() const;
};

}  // namespace lumorra::host
