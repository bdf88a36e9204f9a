#include "LumorraPlatform/input/SystemGlobeKeyTap.h"

#include <gtest/gtest.h>

namespace lumorra::platform {
namespace {

TEST(SystemGlobeKeyTap, RefusesEveryTapAndNeverCallsBack) {
    SystemGlobeKeyTap taps;
    bool called = false;
    EXPECT_EQ(taps.create([&called](std::uint32_t, std::uint16_t) { return called = true; }), nullptr);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace lumorra::platform
