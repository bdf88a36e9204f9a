/*
 * Turns a caught error into a HostCaptureError, keeping one that already has that type.
 */
#include "LumorraRemoteMac/capture/HostCaptureError.h"

#include "LumorraPlatform/capture/ScreenCaptureStreamError.h"
#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraRemoteMac/capture/HostCaptureRecoveryPolicy.h"

namespace lumorra::host {

HostCaptureError HostCaptureError::wrapping(const std::exception_ptr& error) {
    std::int64_t code = 0;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const HostCaptureError& capture) {
        return capture;
    } catch (const platform::PlatformError& platformError) {
        // Codes from other domains may share the same numbers, so they stay 0 and end as a general
        // stop.
        if (platformError.domain() == platform::ScreenCaptureStreamError::domain) code = platformError.errorCode();
    } catch (...) {
    }
    // Asked as a first attempt, so a recoverable code comes back as a retry and falls through to
    // the general failure below.
    const HostCaptureRecoveryDecision decision = HostCaptureRecoveryPolicy::decision(code, 1);
    if (const auto* fail = std::get_if<HostCaptureRecoveryDecision::Fail>(&decision.value)) {
        return HostCaptureError(fail->code);
    }
    return HostCaptureError("remote_host_session_failed");
}

}  // namespace lumorra::host
