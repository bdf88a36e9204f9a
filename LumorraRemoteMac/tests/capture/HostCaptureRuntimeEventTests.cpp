/*
 * Checks that runtime events compare by their case and their payload, which lets other tests
 * compare whole lists of events.
 */
#include "LumorraRemoteMac/capture/HostCaptureRuntimeEvent.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

TEST(HostCaptureRuntimeEventTest, EqualByCaseAndPayload) {
    using Event = HostCaptureRuntimeEvent;
    // The factory fills in the fixed code itself; the caller gives only the attempt.
    EXPECT_EQ(Event::interrupted(1), (Event{Event::Interrupted{"remote_host_capture_interrupted", 1}}));
    EXPECT_NE(Event::interrupted(1), Event::interrupted(2));
    EXPECT_EQ(Event::stopped("remote_host_capture_stopped"), Event::stopped("remote_host_capture_stopped"));
    EXPECT_NE(Event::stopped("remote_host_capture_stopped"), Event::stopped("remote_screen_recording_denied"));
    EXPECT_EQ(Event::recovered(), Event::recovered());
    EXPECT_NE(Event::recovered(), Event::stopped(""));
}

}  // namespace
}  // namespace lumorra::host
