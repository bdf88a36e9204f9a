#include "LumorraRemoteProtocol/host/RemoteCursorReconciler.h"

namespace lumorra::protocol {

std::optional<RemoteCursorState> RemoteCursorReconciler::receive(const RemoteCursorState& state,
                                                                  const std::optional<std::string>& activeDisplayId,
                                                                  const std::optional<std::string>& pendingDisplayId) {
    state.validate();
    if (state.sequence <= lastSequence_) return std::nullopt;
    if (pendingDisplayId) {
        if (state.displayId == *pendingDisplayId) {
            lastSequence_ = state.sequence;
            deferred_ = state;
        }
        return std::nullopt;
    }
    // A state for another display leaves the sequence alone, so the active display's states still pass.
    if (activeDisplayId && state.displayId != *activeDisplayId) return std::nullopt;
    lastSequence_ = state.sequence;
    deferred_.reset();
    return state;
}

void RemoteCursorReconciler::beginDisplaySwitch() noexcept { deferred_.reset(); }

std::optional<RemoteCursorState> RemoteCursorReconciler::activate(const std::string& displayId) {
    std::optional<RemoteCursorState> held = std::move(deferred_);
    deferred_.reset();
    if (held && held->displayId == displayId) return held;
    return std::nullopt;
}

void RemoteCursorReconciler::reset() noexcept { *this = RemoteCursorReconciler{}; }

}  // namespace lumorra::protocol
