#pragma once

#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"

#include <optional>

namespace lumorra::protocol {

struct RemoteControlReadinessTimeoutPolicy {
    // Rebuild only for a time-out of the current generation that needed fresh readiness, while the
    // control transport is ready and the session is not disconnecting.
    static bool shouldRebuild(const RemoteConnectionGeneration& timedOutGeneration,
                              const std::optional<RemoteConnectionGeneration>& currentGeneration,
                              bool requiresFreshReadiness, bool controlTransportReady, bool isDisconnecting) noexcept {
        return currentGeneration && *currentGeneration == timedOutGeneration && requiresFreshReadiness &&
               controlTransportReady && !isDisconnecting;
    }
};

}  // namespace lumorra::protocol
