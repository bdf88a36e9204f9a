#pragma once

#include "LumorraRemoteProtocol/input/RemoteKeyModifiers.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::protocol {

// One key of the on-screen computer keyboard; `id` is its stable identity.
struct RemoteComputerKeyboardKey {
    std::string id;
    std::string label;
    std::optional<std::string> shiftLabel = std::nullopt;  // the shifted character, where the key has one
    std::uint16_t keyCode = 0;                             // macOS virtual key code
    std::optional<RemoteKeyModifiers> stickyModifier = std::nullopt;  // the modifier a modifier key latches
    bool sendsFunctionBit = false;                         // sent with the function modifier

    bool isStickyModifier() const noexcept { return stickyModifier.has_value(); }

    bool operator==(const RemoteComputerKeyboardKey&) const = default;
};

}  // namespace lumorra::protocol
