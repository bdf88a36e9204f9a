/*
 * Chooses between recovering and falling back to the window list when a capture start fails late.
 * Errors from outside the screen capture domain fall back at once; the others are put to
 * HostCaptureRecoveryPolicy as attempt 1.
 */
#include "LumorraRemoteMac/capture/HostLateStartFailurePolicy.h"

#include "LumorraRemoteMac/capture/HostCaptureRecoveryPolicy.h"

namespace lumorra::host {

HostLateStartFailurePolicy::Action HostLateStartFailurePolicy::action(bool isScreenCaptureDomain, std::int64_t code) {
    if (!isScreenCaptureDomain) return Action::windowListFallback;
    const HostCaptureRecoveryDecision decision = HostCaptureRecoveryPolicy::decision(code, 1);
    const auto* fail = std::get_if<HostCaptureRecoveryDecision::Fail>(&decision.value);
    if (!fail) return Action::recover;
    // These three failures concern permission or the user's own stop, so they go to recovery
    // instead of the window list; other final failures fall back.
    if (fail->code == "remote_screen_recording_denied" || fail->code == "remote_capture_entitlement_missing" ||
        fail->code == "remote_screen_recording_stopped_by_user") {
        return Action::recover;
    }
    return Action::windowListFallback;
}

}  // namespace lumorra::host
