/*
 * Decides which input cancels a running resolution and tracks the buttons that are down.
 * heldButtons() folds events into a set; cancels() compares a later event with the set held when
 * the request was made.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionInputPolicy.h"

#include <algorithm>

namespace lumorra::protocol {

const std::array<RemoteInputKind, 9>& RemoteAgentResolutionInputPolicy::reportedCancelKinds() {
    static const std::array<RemoteInputKind, 9> kinds{
        RemoteInputKind::pointerMove(),   RemoteInputKind::pointerAbsolute(),   RemoteInputKind::button(),
        RemoteInputKind::keyboard(),      RemoteInputKind::text(),              RemoteInputKind::scroll(),
        RemoteInputKind::selectDisplay(), RemoteInputKind::displayPresented(), RemoteInputKind::clipboardMetadata()};
    return kinds;
}

bool RemoteAgentResolutionInputPolicy::cancels(const RemoteInputEvent& event, const Buttons& heldAtRequest) {
    const auto& kind = event.kind;
    if (kind == RemoteInputKind::pointerMove() || kind == RemoteInputKind::pointerAbsolute()) {
        return !event.pressedButtons.empty();  // only a drag
    }
    if (kind == RemoteInputKind::button()) {
        // A missing isDown counts as a press, and a press cancels.
        if (event.isDown.value_or(true)) return true;
        // With the left button held at the request, its release cancels; the release of a button
        // pressed later does not.
        if (event.button) return heldAtRequest.contains(*event.button);
        return !heldAtRequest.empty();
    }
    if (kind == RemoteInputKind::keyboard()) return event.isDown.value_or(true);
    if (kind == RemoteInputKind::releasedState()) return !heldAtRequest.empty();
    // Kinds not handled above cancel, so a new kind does too until it gets a case.
    return true;
}

RemoteAgentResolutionInputPolicy::Buttons RemoteAgentResolutionInputPolicy::heldButtons(Buttons held,
                                                                                          const RemoteInputEvent& event) {
    // An event without a button or a direction leaves the set as it was.
    if (event.kind == RemoteInputKind::button() && event.button && event.isDown) {
        if (*event.isDown) {
            held.insert(*event.button);
        } else {
            held.erase(*event.button);
        }
    } else if (event.kind == RemoteInputKind::releasedState()) {
        held.clear();
    }
    return held;
}

// Labels serve reporting, not the decision: releasedState can cancel but has none.
std::optional<std::string> RemoteAgentResolutionInputPolicy::cancelInputLabel(const RemoteInputKind& kind) {
    const auto& kinds = reportedCancelKinds();
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return std::nullopt;
    return kind.rawValue;
}

}  // namespace lumorra::protocol
