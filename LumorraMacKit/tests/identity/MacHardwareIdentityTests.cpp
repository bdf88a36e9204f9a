/*
 * Checks that one exact model string is named Mac mini, that the others tried are named Mac, and
 * that a missing or empty model is reported as unknown.
 */
#include "LumorraMacKit/identity/MacHardwareIdentity.h"

#include "LumorraPlatform/testing/system/FixedMachineFacts.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

using lumorra::testing::FixedMachineFacts;

TEST(MacHardwareIdentity, OnlyOneModelIsAMacMini) {
    EXPECT_EQ(MacHardwareIdentity::nameForModel("Mac17,16"), "Mac mini");
    EXPECT_EQ(MacHardwareIdentity::nameForModel("Mac14,2"), "Mac");
    EXPECT_EQ(MacHardwareIdentity::nameForModel("unknown"), "Mac");
    // The trailing space shows that the model is compared exactly, without trimming.
    EXPECT_EQ(MacHardwareIdentity::nameForModel("Mac17,16 "), "Mac");
}

TEST(MacHardwareIdentity, AnUnreadableModelIsUnknown) {
    EXPECT_EQ(MacHardwareIdentity::from(FixedMachineFacts("Mac17,16", std::nullopt, "Debian, kernel 6")),
              (MacHardwareIdentity{"Mac mini", "Mac17,16", "Debian, kernel 6"}));
    // The second fact, "desk", appears nowhere in the expected identity.
    EXPECT_EQ(MacHardwareIdentity::from(FixedMachineFacts(std::nullopt, "desk", "v")),
              (MacHardwareIdentity{"Mac", "unknown", "v"}));
    EXPECT_EQ(MacHardwareIdentity::from(FixedMachineFacts("", "desk", "v")).hardwareModel, "unknown");
}

}  // namespace
}  // namespace lumorra::mackit
