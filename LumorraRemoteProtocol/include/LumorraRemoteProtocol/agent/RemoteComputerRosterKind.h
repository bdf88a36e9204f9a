#pragma once

namespace lumorra::protocol {

// Whether a computer of the roster can be opened now, and why not.
enum class RemoteComputerRosterKind {
    ready,
    statusUnavailable,
    preparing,
    needsPermission,
    restartRequired,
    offline,
    busy,                  // another controller is controlling it
    ownedSession,          // this controller is controlling it
    pictureUnavailable,    // not a Mac
    unknownUntilEnrolled,  // this device's own host identity is not known yet
};

}  // namespace lumorra::protocol
