#pragma once

#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"

#include <cstdint>
#include <optional>

namespace lumorra::protocol {

// The controller's side of the host's input epochs: follows the host's ready and unavailable
// announcements and the controller's own connection losses, and stamps outgoing input with the epoch
// the host accepts now. Every epoch stays at most RemoteInputEpoch::maximumSafeInteger; reaching it
// ends input for good.
class RemoteControllerInputEpochState {
public:
    RemoteControllerInputEpochState() = default;

    std::uint64_t expectedInputEpoch() const noexcept { return expectedInputEpoch_; }
    std::optional<std::uint64_t> activeInputEpoch() const noexcept { return activeInputEpoch_; }
    std::optional<std::uint64_t> highestHostReadyEpoch() const noexcept { return highestHostReadyEpoch_; }
    std::optional<std::uint64_t> highestUnavailableEpoch() const noexcept { return highestUnavailableEpoch_; }

    // False, changing nothing, when the announcement is refused.
    bool acceptControlReady(std::uint64_t inputEpoch);
    bool acceptControlUnavailable(std::uint64_t inputEpoch);
    // The expected epoch afterwards.
    std::uint64_t markConnectionLost();
    void markTransportRecovered();

    // The event stamped with the active epoch; nothing when input must not be sent now.
    std::optional<RemoteInputEvent> stamp(const RemoteInputEvent& event) const;

    bool operator==(const RemoteControllerInputEpochState&) const = default;

private:
    std::uint64_t expectedInputEpoch_ = 0;
    std::optional<std::uint64_t> activeInputEpoch_;
    std::optional<std::uint64_t> highestHostReadyEpoch_;
    std::optional<std::uint64_t> highestUnavailableEpoch_;
    bool outageActive_ = false;
    // The host moved past the epoch while connected, so the next loss must not move it again.
    bool hostAdvanceAwaitingDisconnect_ = false;
    bool epochExhausted_ = false;
};

}  // namespace lumorra::protocol
