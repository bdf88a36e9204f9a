#pragma once

#include "LumorraCore/errors/Error.h"

#include <exception>
#include <string>

namespace lumorra::host {

// The error of every capture operation: code() is the capture failure code, and nothing else is
// carried. Two errors are equal when their codes are.
class HostCaptureError : public core::Error {
public:
    explicit HostCaptureError(std::string code) : core::Error(std::move(code)) {}

    static HostCaptureError displayUnavailable() { return HostCaptureError("remote_host_display_unavailable"); }
    static HostCaptureError alreadyRunning() { return HostCaptureError("remote_host_capture_already_running"); }
    static HostCaptureError screenRecordingDenied() { return HostCaptureError("remote_screen_recording_denied"); }

    // Any error as a capture error: a capture error unchanged; otherwise the recovery policy's first-
    // attempt decision for its stream error code (0 for an error of another domain), where a retry
    // means "remote_host_session_failed". Never fails.
    static HostCaptureError wrapping(const std::exception_ptr& error);

    std::string typeName() const override { return "HostCaptureError"; }

    bool operator==(const HostCaptureError& other) const { return code() == other.code(); }
};

}  // namespace lumorra::host
