#pragma once

#include <optional>
#include <string_view>

namespace lumorra::host {

// The console's lock state, stored and sent as its text.
enum class TerminalOSLock { locked, unlocked, unknown };

std::string_view toWireText(TerminalOSLock lock) noexcept;
std::optional<TerminalOSLock> terminalOSLockFromWireText(std::string_view text) noexcept;

}  // namespace lumorra::host
