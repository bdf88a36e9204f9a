#pragma once

#include "LumorraRemoteProtocol/host/RemoteCursorState.h"

#include <optional>

namespace lumorra::protocol {

// Suppresses the host's cursor echoes while the user drives the cursor locally, and lets them
// through again once the host has caught up with where the local cursor was left.
class RemoteCursorEchoGate {
public:
    static constexpr double settleDistancePoints = 24;

    RemoteCursorEchoGate() = default;

    void beginLocalMotion() noexcept;
    // With a predicted state the gate settles on it; without one it is idle at once.
    void endLocalMotion(const std::optional<RemoteCursorState>& predicted);
    // The state to show, or nothing while driving or until a state close to the prediction arrives.
    std::optional<RemoteCursorState> receiveInbound(const RemoteCursorState& state);
    void reset() noexcept;

    bool isIdle() const noexcept { return phase_ == Phase::idle; }
    const std::optional<RemoteCursorState>& predicted() const noexcept { return predicted_; }

    // At most settleDistancePoints apart in `b`'s logical size (a side of 1 or less counts as 1).
    static bool isClose(const RemoteCursorState& a, const RemoteCursorState& b) noexcept;

    bool operator==(const RemoteCursorEchoGate&) const = default;

private:
    enum class Phase { idle, driving, settling };

    Phase phase_ = Phase::idle;
    std::optional<RemoteCursorState> predicted_;  // where the local cursor was left
};

}  // namespace lumorra::protocol
