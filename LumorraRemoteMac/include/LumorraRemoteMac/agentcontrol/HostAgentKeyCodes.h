#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumorra::host {

// macOS virtual key codes of the keys an agent may name, and of the characters it may use with a
// shortcut modifier (US ANSI positions, unshifted).
namespace HostAgentKeyCodes {

// The code of a named key ("return", "f12", ...); exact and case-sensitive.
std::optional<std::uint16_t> code(std::string_view name);
// The code of one character pressed with command, control or option: punctuation first, then an ASCII
// letter or digit from the computer keyboard's table.
std::optional<std::uint16_t> shortcutCode(std::string_view character);

}  // namespace HostAgentKeyCodes

}  // namespace lumorra::host
