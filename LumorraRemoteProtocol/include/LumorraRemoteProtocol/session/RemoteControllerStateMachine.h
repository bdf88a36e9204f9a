#pragma once

#include "LumorraRemoteProtocol/session/RemoteControllerEvent.h"
#include "LumorraRemoteProtocol/session/RemoteControllerState.h"

#include <utility>

namespace lumorra::protocol {

// The lifecycle of one session as the controller sees it. The owner confines it to one executor and
// may write `state` directly.
struct RemoteControllerStateMachine {
    RemoteControllerState state;

    explicit RemoteControllerStateMachine(RemoteControllerState initial) : state(std::move(initial)) {}

    // Performs the legal transition for `event` or throws RemoteControllerStateError::invalidTransition(),
    // leaving `state` (a failure's reason included) as it was. A recovered transport leads back to
    // `viewing`: control must be announced again.
    void apply(const RemoteControllerEvent& event);

    bool operator==(const RemoteControllerStateMachine&) const = default;
};

}  // namespace lumorra::protocol
