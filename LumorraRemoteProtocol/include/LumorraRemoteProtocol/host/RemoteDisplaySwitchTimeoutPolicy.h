#pragma once

#include "LumorraCore/async/Clock.h"

#include <chrono>

namespace lumorra::protocol {

// What the first time-out of a display switch does.
enum class RemoteDisplaySwitchFirstStage {
    admitSlowNetwork,  // keep waiting and tell the user the network is slow
    rebuildSession,    // give up on this switch and rebuild the session
};

// The deadlines of a display switch.
struct RemoteDisplaySwitchTimeoutPolicy {
    // How long a switch may stay incomplete before its first time-out stage.
    static constexpr core::Duration slowNetworkAfter = std::chrono::seconds(8);
    // How long it may then still take before it is rolled back.
    static constexpr core::Duration rollbackAfterSlowNetwork = std::chrono::seconds(12);
    // How long after the host's acknowledgement the old display's picture may stay up.
    static constexpr core::Duration clearPictureAfterAcknowledgement = std::chrono::seconds(30);

    // fenceRequiresRebuild: the fence's requiresRebuildOnTimeout() for the switch that timed out.
    static RemoteDisplaySwitchFirstStage firstStage(bool fenceRequiresRebuild) noexcept {
        return fenceRequiresRebuild ? RemoteDisplaySwitchFirstStage::rebuildSession
                                    : RemoteDisplaySwitchFirstStage::admitSlowNetwork;
    }
};

}  // namespace lumorra::protocol
