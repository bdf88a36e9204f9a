#pragma once

#include "LumorraRemoteProtocol/session/RemoteBackgroundTransportLossAction.h"

namespace lumorra::protocol {

struct RemoteBackgroundSessionPolicy {
    RemoteBackgroundSessionPolicy() = delete;

    // An active app rebuilds the session at once; one in the background parks it.
    static constexpr RemoteBackgroundTransportLossAction transportLossAction(bool appIsActive) noexcept {
        return appIsActive ? RemoteBackgroundTransportLossAction::rebuildSession
                           : RemoteBackgroundTransportLossAction::parkSession;
    }
};

}  // namespace lumorra::protocol
