#pragma once

#include "LumorraRemoteProtocol/RemoteConnectionAttemptToken.h"
#include "LumorraRemoteProtocol/RemoteConnectionGeneration.h"
#include "LumorraRemoteProtocol/RemoteDisplaySwitchToken.h"
#include "LumorraRemoteProtocol/RemoteFramePresentationToken.h"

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
