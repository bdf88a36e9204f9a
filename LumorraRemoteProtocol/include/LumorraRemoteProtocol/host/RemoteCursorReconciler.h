#pragma once

#include "LumorraRemoteProtocol/host/RemoteCursorState.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::protocol {

// Accepts the host's cursor states in sequence order for the display on screen, and holds back the
// newest state of a display being switched to until it is shown.
class RemoteCursorReconciler {
public:
    RemoteCursorReconciler() = default;

    std::uint64_t lastSequence() const noexcept { return lastSequence_; }
    const std::optional<RemoteCursorState>& deferred() const noexcept { return deferred_; }

    // The state to show, or nothing (stale, for another display, or held for the pending display).
    // RemoteWireError invalid_wire_value, changing nothing, for a state that does not validate.
    std::optional<RemoteCursorState> receive(const RemoteCursorState& state,
                                             const std::optional<std::string>& activeDisplayId,
                                             const std::optional<std::string>& pendingDisplayId);
    // Drops a held state; the sequence stays.
    void beginDisplaySwitch() noexcept;
    // The held state when it belongs to that display; the held state is dropped in every case.
    std::optional<RemoteCursorState> activate(const std::string& displayId);
    void reset() noexcept;

    bool operator==(const RemoteCursorReconciler&) const = default;

private:
    std::uint64_t lastSequence_ = 0;  // of the last state accepted or held
    std::optional<RemoteCursorState> deferred_;
};

}  // namespace lumorra::protocol
