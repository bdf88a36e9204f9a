#pragma once

#include <gtest/gtest.h>

namespace lumorra::testing {

// True when LUMORRA_REQUIRE_REAL_PARTS is set to 1, as CI sets it: CI installs every program and
// service the tests drive for real (Xvfb, a sound server, dbus-daemon, Chromium, zsh, the GStreamer
// codecs), so there a missing one is a fault of the machine, not a reason to test nothing.
bool realPartsRequired();

}  // namespace lumorra::testing

// Ends the current test for want of a real part: a skip with the reason, or a fatal failure naming
// what is missing when real parts are required. Every skip for a missing program or service goes
// through it; skips for the environment (running as root or not, a system bus present) do not.
// One statement, as GTEST_SKIP is, so it stands after an `if` without braces.
#define LUMORRA_MISSING_REAL_PART(reason)                                                          \
    return ::testing::internal::AssertHelper(::lumorra::testing::missingRealPartResult(), __FILE__, \
                                             __LINE__, ::lumorra::testing::missingRealPartSummary()) = \
               ::testing::Message() << reason

namespace lumorra::testing {

// What a missing real part makes of the test, and the words before the reason.
::testing::TestPartResult::Type missingRealPartResult();
const char* missingRealPartSummary();

}  // namespace lumorra::testing
