#pragma once

#include "LumorraNetwork/peer/NetworkStreamControl.h"

#include <cstdint>
#include <variant>
#include <vector>

namespace lumorra::network {

// One message on a stream channel: payload bytes or a control.
struct NetworkStreamMessage {
    std::variant<std::vector<std::uint8_t>, NetworkStreamControl> value;

    bool operator==(const NetworkStreamMessage&) const = default;
};

}  // namespace lumorra::network
