#pragma once

#include "LumorraRemoteProtocol/host/RemoteDisplaySwitchToken.h"
#include "LumorraRemoteProtocol/presentation/RemoteConnectionAttemptToken.h"
#include "LumorraRemoteProtocol/presentation/RemoteFramePresentationToken.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"

#include <optional>

namespace lumorra::protocol {

// What was current when a frame was handed to the renderer.
struct RemoteFramePresentationContext {
    RemoteFramePresentationToken rendererToken;
    std::optional<RemoteConnectionGeneration> generation;
    std::optional<RemoteConnectionAttemptToken> connectionAttempt;
    std::optional<RemoteDisplaySwitchToken> displaySwitchToken;  // the switch pending at hand-off

    bool operator==(const RemoteFramePresentationContext&) const = default;
};

}  // namespace lumorra::protocol
