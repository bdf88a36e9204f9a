#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace lumorra::platform {

// Where the system keeps terminal devices: the classic "/dev/tty..." names and the pseudo-terminals of
// "/dev/pts/".
inline constexpr std::array<std::string_view, 2> terminalDevicePrefixes = {"/dev/tty", "/dev/pts/"};

inline bool isTerminalDevicePath(std::string_view path) {
    return std::any_of(terminalDevicePrefixes.begin(), terminalDevicePrefixes.end(),
                       [path](std::string_view prefix) { return path.starts_with(prefix); });
}

}  // namespace lumorra::platform
