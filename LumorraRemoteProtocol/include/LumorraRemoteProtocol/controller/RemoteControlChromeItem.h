#pragma once

#include <optional>
#include <string_view>

namespace lumorra::protocol {

// A button of the controller's control chrome, in declaration order.
enum class RemoteControlChromeItem { mode, keyboard, voice, missionControl, showDesktop, display };

// The text is the case name.
std::string_view toWireText(RemoteControlChromeItem item) noexcept;
std::optional<RemoteControlChromeItem> remoteControlChromeItemFromWireText(std::string_view text) noexcept;

}  // namespace lumorra::protocol
