#include "LumorraPlatform/files/SystemVolumeCapacity.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

namespace lumorra::platform {
namespace {

TEST(SystemVolumeCapacityTest, ReadsAnExistingFolderAndNothingForAMissingOne) {
    testing::TemporaryHome home;
    const auto& capacity = SystemVolumeCapacity::shared();
    const auto important = capacity.importantUsage(home.path());
    const auto plain = capacity.available(home.path());
    ASSERT_TRUE(important.has_value());
    ASSERT_TRUE(plain.has_value());
    EXPECT_GE(*important, 0);
    EXPECT_GE(*plain, 0);

    EXPECT_EQ(capacity.importantUsage(home.path() / "missing"), std::nullopt);
    EXPECT_EQ(capacity.available(home.path() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace lumorra::platform
