#pragma once

#include "LumorraRemoteProtocol/input/RemoteKeyModifiers.h"

#include <cstdint>

namespace lumorra::protocol::RemoteComputerLocalShortcutPolicy {

inline constexpr std::uint16_t commandQ = 12;
inline constexpr std::uint16_t commandW = 13;

// Command-Q and command-W stay with the controller: the key is Q or W and, of control, option and
// command, only command is held (shift, caps lock and function do not matter).
bool shouldKeepLocal(std::uint16_t keyCode, RemoteKeyModifiers modifiers) noexcept;

}  // namespace lumorra::protocol::RemoteComputerLocalShortcutPolicy
