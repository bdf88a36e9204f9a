#pragma once

namespace lumorra::protocol {

// A moment in the life of the controller app's interface that the session must answer.
enum class RemoteSessionLifecycleEvent {
    sceneActive,
    sceneInactive,
    sceneBackground,
    interfaceDetached,  // the remote view left the screen
    userEnded,
};

}  // namespace lumorra::protocol
