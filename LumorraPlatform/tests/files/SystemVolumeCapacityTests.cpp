#include "LumorraPlatform/files/SystemVolumeCapacity.h"

#include "LumorraCore/files/FileError.h"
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

    // The throwing reading gives the same figure's kind and the failed call's error.
    EXPECT_GE(SystemVolumeCapacity::userWritableBytes(home.path()), 0);
    try {
        SystemVolumeCapacity::userWritableBytes(home.path() / "missing");
        ADD_FAILURE() << "a missing folder has no volume";
    } catch (const core::FileError& error) {
        EXPECT_EQ(error.kind(), core::FileError::Kind::notFound);
        EXPECT_EQ(error.path(), home.path() / "missing");
    }
}

}  // namespace
}  // namespace lumorra::platform
