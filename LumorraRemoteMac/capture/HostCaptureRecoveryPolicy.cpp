/*
 * Maps a stream error and the number of the failed attempt to a retry with a delay or to a final
 * failure code.
 */
#include "LumorraRemoteMac/capture/HostCaptureRecoveryPolicy.h"

#include "LumorraPlatform/capture/ScreenCaptureStreamError.h"

#include <array>

namespace lumorra::host {

HostCaptureRecoveryDecision HostCaptureRecoveryPolicy::decision(std::int64_t errorCode, std::int64_t failedAttempt) {
    using Stream = platform::ScreenCaptureStreamError;
    static constexpr std::array<std::int64_t, 3> delays{250, 1000, 3000};
    switch (errorCode) {
        case Stream::systemStoppedStream:
        case Stream::internalError:
        case Stream::connectionInterrupted:
            // Attempts count from 1: the first three get 250, 1000 and 3000, while 0 or 4 fails as
            // exhausted. The check also keeps the index within the array.
            if (failedAttempt >= 1 && failedAttempt <= static_cast<std::int64_t>(delays.size())) {
                return HostCaptureRecoveryDecision::retry(delays[static_cast<std::size_t>(failedAttempt - 1)]);
            }
            return HostCaptureRecoveryDecision::fail("remote_host_capture_recovery_exhausted");
        case Stream::userStopped:
            return HostCaptureRecoveryDecision::fail("remote_screen_recording_stopped_by_user");
        case Stream::missingEntitlements:
            return HostCaptureRecoveryDecision::fail("remote_capture_entitlement_missing");
        case Stream::userDeclined:
            return HostCaptureRecoveryDecision::fail("remote_screen_recording_denied");
        // Codes not listed above, including the 0 used for errors of other domains, are not
        // retried.
        default:
            return HostCaptureRecoveryDecision::fail("remote_host_capture_stopped");
    }
}

}  // namespace lumorra::host
