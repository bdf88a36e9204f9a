/*
 * Decides which input epoch events are stamped with, if any. A ready message opens an epoch, an
 * unavailable message closes it and expects the next, and a lost connection also moves the
 * expectation on. Ready messages below the expected epoch are refused.
 */
#include "LumorraRemoteProtocol/input/RemoteControllerInputEpochState.h"

#include "LumorraRemoteProtocol/input/RemoteInputEpoch.h"

namespace lumorra::protocol {

using RemoteInputEpoch::maximumSafeInteger;

bool RemoteControllerInputEpochState::acceptControlReady(std::uint64_t e) {
    if (epochExhausted_ || e > maximumSafeInteger) return false;
    if (highestUnavailableEpoch_ && *highestUnavailableEpoch_ >= e) return false;
    if (e < expectedInputEpoch_) return false;
    if (highestHostReadyEpoch_ && *highestHostReadyEpoch_ > e) return false;
    if (e > expectedInputEpoch_) {
        expectedInputEpoch_ = e;
        // The host has already moved ahead, so the next connection loss must not add one more.
        if (!outageActive_) hostAdvanceAwaitingDisconnect_ = true;
    }
    highestHostReadyEpoch_ = e;
    activeInputEpoch_ = e;
    return true;
}

bool RemoteControllerInputEpochState::acceptControlUnavailable(std::uint64_t e) {
    if (e > maximumSafeInteger) return false;
    if (highestHostReadyEpoch_ && *highestHostReadyEpoch_ > e) return false;
    if (highestUnavailableEpoch_ && *highestUnavailableEpoch_ >= e) return false;
    highestUnavailableEpoch_ = e;
    activeInputEpoch_.reset();
    // e is at least 1 here when the expected epoch is below it, so e - 1 cannot wrap.
    if (!outageActive_ && e > 0 && expectedInputEpoch_ < e - 1) hostAdvanceAwaitingDisconnect_ = true;
    // No epoch follows the maximum, so exhaustion refuses later ready messages instead of counting
    // past it.
    if (e == maximumSafeInteger)
        epochExhausted_ = true;
    else if (e + 1 > expectedInputEpoch_)
        expectedInputEpoch_ = e + 1;
    return true;
}

std::uint64_t RemoteControllerInputEpochState::markConnectionLost() {
    activeInputEpoch_.reset();
    // Repeated losses within one outage advance the epoch once: 3 becomes 4 and stays 4.
    if (outageActive_) return expectedInputEpoch_;
    outageActive_ = true;
    if (hostAdvanceAwaitingDisconnect_) {
        hostAdvanceAwaitingDisconnect_ = false;
        return expectedInputEpoch_;
    }
    if (expectedInputEpoch_ == maximumSafeInteger) {
        epochExhausted_ = true;
        return expectedInputEpoch_;
    }
    return ++expectedInputEpoch_;
}

void RemoteControllerInputEpochState::markTransportRecovered() {
    outageActive_ = false;
    hostAdvanceAwaitingDisconnect_ = false;
    // Restores an epoch whose ready message arrived during the outage but which a further loss
    // deactivated; a closed epoch no longer equals the expected one.
    if (!epochExhausted_ && !activeInputEpoch_ && highestHostReadyEpoch_ == expectedInputEpoch_)
        activeInputEpoch_ = expectedInputEpoch_;
}

std::optional<RemoteInputEvent> RemoteControllerInputEpochState::stamp(const RemoteInputEvent& event) const {
    if (!activeInputEpoch_) return std::nullopt;
    return event.stamped(*activeInputEpoch_);
}

}  // namespace lumorra::protocol
