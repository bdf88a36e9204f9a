#include "LumorraRemoteMac/capture/HostEarlyCaptureFailurePolicy.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

TEST(HostEarlyCaptureFailurePolicyTest, OnlyThePermissionCodesFinishTheSessionExactly) {
    for (const char* code : {"remote_screen_recording_denied", "remote_capture_entitlement_missing",
                             "remote_screen_recording_stopped_by_user"}) {
        EXPECT_TRUE(HostEarlyCaptureFailurePolicy::shouldFinishSession(code)) << code;
    }
    for (const char* code : {"Remote_screen_recording_denied", "remote_screen_recording_denied ", "",
                             "remote_host_capture_stopped", "remote_host_session_failed",
                             "remote_host_capture_recovery_exhausted"}) {
        EXPECT_FALSE(HostEarlyCaptureFailurePolicy::shouldFinishSession(code)) << code;
    }
}

}  // namespace
}  // namespace lumorra::host
