/*
 * Builds the error that the controller state machine throws for an event it refuses.
 */
#include "LumorraRemoteProtocol/session/RemoteControllerStateError.h"

namespace lumorra::protocol {

RemoteControllerStateError RemoteControllerStateError::invalidTransition() {
    return RemoteControllerStateError("invalid_controller_transition");
}

}  // namespace lumorra::protocol
