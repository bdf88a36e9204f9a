#pragma once

#include <optional>

namespace lumorra::protocol {

// The two pop-up panels of the control chrome.
enum class RemoteControlPanel { mode, display };

// At most one panel is open.
struct RemoteControlPanelState {
    std::optional<RemoteControlPanel> presented;

    // Closes the panel when it is the one presented, otherwise presents it in place of the other.
    void toggle(RemoteControlPanel panel) noexcept {
        if (presented == panel)
            presented.reset();
        else
            presented = panel;
    }
    void dismiss() noexcept { presented.reset(); }

    bool operator==(const RemoteControlPanelState&) const = default;
};

}  // namespace lumorra::protocol
