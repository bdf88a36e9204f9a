#include "LumorraRemoteMac/capture/HostCaptureError.h"

#include "LumorraPlatform/system/PlatformError.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lumorra::host {
namespace {

std::exception_ptr streamError(std::int64_t code) {
    return std::make_exception_ptr(platform::PlatformError("SCStreamErrorDomain", code));
}

TEST(HostCaptureErrorTest, NamedValues) {
    EXPECT_EQ(HostCaptureError::displayUnavailable().code(), "remote_host_display_unavailable");
    EXPECT_EQ(HostCaptureError::alreadyRunning().code(), "remote_host_capture_already_running");
    EXPECT_EQ(HostCaptureError::screenRecordingDenied().code(), "remote_screen_recording_denied");
    EXPECT_EQ(HostCaptureError("x"), HostCaptureError("x"));
    EXPECT_FALSE(HostCaptureError("x") == HostCaptureError("y"));
}

TEST(HostCaptureErrorTest, WrappingMapsEveryErrorToACaptureCode) {
    const std::vector<std::pair<std::exception_ptr, std::string>> cases{
        {std::make_exception_ptr(HostCaptureError("remote_host_capture_recovery_exhausted")),
         "remote_host_capture_recovery_exhausted"},
        {std::make_exception_ptr(HostCaptureError::displayUnavailable()), "remote_host_display_unavailable"},
        {streamError(-3821), "remote_host_session_failed"},
        {streamError(-3811), "remote_host_session_failed"},
        {streamError(-3805), "remote_host_session_failed"},
        {streamError(-3802), "remote_host_capture_stopped"},
        {streamError(0), "remote_host_capture_stopped"},
        {streamError(-3801), "remote_screen_recording_denied"},
        {streamError(-3803), "remote_capture_entitlement_missing"},
        {streamError(-3817), "remote_screen_recording_stopped_by_user"},
        {std::make_exception_ptr(platform::PlatformError("X11ErrorDomain", -3801)), "remote_host_capture_stopped"},
        {std::make_exception_ptr(platform::PlatformError("scstreamerrordomain", -3821)), "remote_host_capture_stopped"},
        {std::make_exception_ptr(std::runtime_error("other")), "remote_host_capture_stopped"},
        {std::make_exception_ptr(42), "remote_host_capture_stopped"},
        {nullptr, "remote_host_capture_stopped"},
    };
    for (const auto& [error, code] : cases) EXPECT_EQ(HostCaptureError::wrapping(error).code(), code) << code;
}

}  // namespace
}  // namespace lumorra::host
