#pragma once

namespace lumorra::protocol::RemoteAgentEntryLayout {

// The horizontal offset in points of a controller's agent entry control for a control of `side`
// points; landscape moves it a further 56 points in.
constexpr double horizontalOffset(double side, bool landscape) noexcept {
    return -12.0 - side - (landscape ? 56.0 : 0.0);
}

}  // namespace lumorra::protocol::RemoteAgentEntryLayout
