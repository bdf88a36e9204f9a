/*
 * Picks out the failure codes that end a session, namely screen recording denied, a missing
 * capture entitlement and a user stop; a code that differs in any character gives false.
 */
#include "LumorraRemoteMac/capture/HostEarlyCaptureFailurePolicy.h"

namespace lumorra::host {

bool HostEarlyCaptureFailurePolicy::shouldFinishSession(std::string_view code) noexcept {
    return code == "remote_screen_recording_denied" || code == "remote_capture_entitlement_missing" ||
           code == "remote_screen_recording_stopped_by_user";
}

}  // namespace lumorra::host
