/*
 * Judges from the state's text and four flags the caller passes in, keeping nothing between calls.
 */
#pragma once

#include "LumorraRemoteProtocol/session/RemoteSessionState.h"

namespace lumorra::protocol {

// When a reconnect counts as complete.
struct RemoteReconnectReadinessPolicy {
    RemoteReconnectReadinessPolicy() = delete;

    static bool shouldFinish(const RemoteSessionState& state, bool firstFramePresented, bool controlTransportReady,
                             bool awaitingRecoveryFrame, bool isDisconnecting) {
        // With all flags favourable, "connected" still gives false; only "streaming" can pass.
        return state.rawValue == "streaming" && firstFramePresented && controlTransportReady &&
               !awaitingRecoveryFrame && !isDisconnecting;
    }
};

}  // namespace lumorra::protocol
