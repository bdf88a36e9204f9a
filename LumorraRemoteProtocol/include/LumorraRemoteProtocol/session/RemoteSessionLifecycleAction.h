#pragma once

namespace lumorra::protocol {

// What the controller does for a lifecycle event; handed out as a set.
enum class RemoteSessionLifecycleAction {
    releaseInput,  // release whatever the controller holds down on the host
    preserveSession,
    resumeSession,
    closeSession,
};

}  // namespace lumorra::protocol
