#pragma once

#include <optional>
#include <string_view>

namespace lumorra::protocol {

// Which keyboard is meant: the system input method (ime) or the on-screen computer keyboard.
// The text is the case name.
enum class RemoteKeyboardSurface { ime, computer };

std::string_view toWireText(RemoteKeyboardSurface value) noexcept;
std::optional<RemoteKeyboardSurface> remoteKeyboardSurfaceFromWireText(std::string_view text) noexcept;

}  // namespace lumorra::protocol
