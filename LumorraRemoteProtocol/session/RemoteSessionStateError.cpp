/*
 * Builds the error that RemoteSessionMachine::apply throws for a refused event.
 */
#include "LumorraRemoteProtocol/session/RemoteSessionStateError.h"

namespace lumorra::protocol {

RemoteSessionStateError RemoteSessionStateError::invalidTransition() {
    return RemoteSessionStateError("invalid_session_transition");
}

}  // namespace lumorra::protocol
