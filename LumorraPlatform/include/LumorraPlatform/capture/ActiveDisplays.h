#pragma once

#include "LumorraCore/async/Asio.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace lumorra::platform {

// The displays in use now, numbered as the screen capture numbers them, and the main one.
class ActiveDisplays {
public:
    virtual ~ActiveDisplays() = default;

    // In the system's order; none when they cannot be listed.
    virtual core::asio::awaitable<std::optional<std::vector<std::uint32_t>>> activeDisplayIDs() = 0;
    // Blocks for a round trip to the window server.
    virtual std::uint32_t mainDisplayID() = 0;
};

}  // namespace lumorra::platform
