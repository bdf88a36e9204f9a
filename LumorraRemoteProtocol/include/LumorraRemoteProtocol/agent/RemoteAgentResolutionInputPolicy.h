#pragma once

#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"
#include "LumorraRemoteProtocol/input/RemoteInputKind.h"
#include "LumorraRemoteProtocol/input/RemotePointerButton.h"

#include <array>
#include <optional>
#include <string>
#include <unordered_set>

namespace lumorra::protocol {

// Which controller input calls off a pending agent resolution, and the pointer buttons the controller
// holds. Releasing a button that was already down when the resolution was asked for does not cancel it.
struct RemoteAgentResolutionInputPolicy {
    using Buttons = std::unordered_set<RemotePointerButton>;

    // The kinds named in diagnostics when they cancel a resolution, in their order.
    static const std::array<RemoteInputKind, 9>& reportedCancelKinds();

    static bool cancels(const RemoteInputEvent& event, const Buttons& heldAtRequest);
    static Buttons heldButtons(Buttons held, const RemoteInputEvent& event);
    static std::optional<std::string> cancelInputLabel(const RemoteInputKind& kind);
};

}  // namespace lumorra::protocol
