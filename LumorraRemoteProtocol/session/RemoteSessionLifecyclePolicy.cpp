/*
 * Maps lifecycle events to the set of actions to take, and sorts reason texts into those worth a
 * reconnect or a resume. Close reasons are judged by RemoteSignalRecoveryPolicy, while failure
 * reasons after a return to the foreground are looked up in the list below.
 */
#include "LumorraRemoteProtocol/session/RemoteSessionLifecyclePolicy.h"

#include "LumorraRemoteProtocol/signalling/RemoteSignalRecoveryPolicy.h"

#include <algorithm>
#include <array>

namespace lumorra::protocol {

namespace {
// Matched exactly, case included. The array size has to follow the list: a size that is too large
// would pad it with empty views, and an empty failure reason would then match.
constexpr std::array<std::string_view, 7> kResumableFailures{
    "remote_connection_timeout",        "remote_video_first_frame_timeout",
    "remote_video_presentation_timeout", "remote_transport_connect_timeout",
    "remote_transport_closed",          "remote_reconnect_exhausted",
    "webrtc_reliable_data_channel_backpressure",
};
}  // namespace

std::set<RemoteSessionLifecycleAction> RemoteSessionLifecyclePolicy::actions(RemoteSessionLifecycleEvent event,
                                                                              bool transportAvailable) const {
    using A = RemoteSessionLifecycleAction;
    switch (event) {
        case RemoteSessionLifecycleEvent::sceneActive:
            // A transport that still works needs no resume, so the set is empty.
            if (transportAvailable) return {};
            return {A::resumeSession};
        case RemoteSessionLifecycleEvent::sceneInactive:
            return {A::releaseInput};
        case RemoteSessionLifecycleEvent::sceneBackground:
        case RemoteSessionLifecycleEvent::interfaceDetached:
            return {A::releaseInput, A::preserveSession};
        case RemoteSessionLifecycleEvent::userEnded:
            return {A::releaseInput, A::closeSession};
    }
    // Reached by a value that no case above lists; it asks for nothing.
    return {};
}

bool RemoteSessionLifecyclePolicy::shouldReconnect(std::string_view closeReason) const noexcept {
    return RemoteSignalRecoveryPolicy::isRecoverableEndReason(closeReason);
}

bool RemoteSessionLifecyclePolicy::shouldAutoResumeAfterForeground(std::string_view failureReason) const noexcept {
    return std::find(kResumableFailures.begin(), kResumableFailures.end(), failureReason) != kResumableFailures.end();
}

}  // namespace lumorra::protocol
