#pragma once

#include <optional>

namespace lumorra::mackit {

// When the globe key's own events are swallowed: while the fn hotkey is held for dictation, and for a
// short while after its release (uptime seconds). The empty window swallows nothing.
struct MacGlobeSwallowWindow {
    bool holding = false;
    std::optional<double> releasedAt;

    bool operator==(const MacGlobeSwallowWindow&) const = default;
};

}  // namespace lumorra::mackit
