#include "LumorraRemoteProtocol/host/RemoteCursorEchoGate.h"

#include <cmath>

namespace lumorra::protocol {

void RemoteCursorEchoGate::beginLocalMotion() noexcept {
    phase_ = Phase::driving;
    predicted_.reset();
}

void RemoteCursorEchoGate::endLocalMotion(const std::optional<RemoteCursorState>& predicted) {
    phase_ = predicted ? Phase::settling : Phase::idle;
    predicted_ = predicted;
}

std::optional<RemoteCursorState> RemoteCursorEchoGate::receiveInbound(const RemoteCursorState& state) {
    switch (phase_) {
        case Phase::idle: return state;
        case Phase::driving: return std::nullopt;
        case Phase::settling:
            if (!isClose(state, *predicted_)) return std::nullopt;
            reset();
            return state;
    }
    return std::nullopt;
}

void RemoteCursorEchoGate::reset() noexcept {
    phase_ = Phase::idle;
    predicted_.reset();
}

bool RemoteCursorEchoGate::isClose(const RemoteCursorState& a, const RemoteCursorState& b) noexcept {
    const double width = b.logicalWidth <= 1 ? 1 : b.logicalWidth;
    const double height = b.logicalHeight <= 1 ? 1 : b.logicalHeight;
    return std::hypot(width * (a.normalizedX - b.normalizedX), height * (a.normalizedY - b.normalizedY)) <=
           settleDistancePoints;
}

}  // namespace lumorra::protocol
