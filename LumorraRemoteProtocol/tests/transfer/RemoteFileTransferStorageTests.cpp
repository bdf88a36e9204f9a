#include "LumorraRemoteProtocol/transfer/RemoteFileTransferStorage.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/files/FixedVolumeCapacity.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using lumorra::testing::FixedVolumeCapacity;

TEST(RemoteFileTransferStorageTest, AMissingFolderIsMeasuredOnItsNearestExistingAncestor) {
    lumorra::testing::TemporaryHome home;
    const FixedVolumeCapacity volumes(7, 7);
    EXPECT_EQ(RemoteFileTransferStorage::volumeAvailableCapacity(home.path() / "a" / "b" / "c", volumes), 7u);
    ASSERT_EQ(volumes.asked.size(), 1u);
    EXPECT_EQ(volumes.asked[0], home.path());
}

TEST(RemoteFileTransferStorageTest, ThePlainReadingStandsInForAnImportantUsageOfZeroOrNone) {
    lumorra::testing::TemporaryHome home;
    struct Case {
        std::optional<std::int64_t> important;
        std::optional<std::int64_t> plain;
        std::optional<std::uint64_t> answer;
    };
    const Case cases[] = {
        {5, 9, 5},
        {0, 9, 9},
        {std::nullopt, 9, 9},
        {-3, 9, 9},
        {0, -4, 0},  // a negative plain reading reads as 0
        {0, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const FixedVolumeCapacity volumes(c.important, c.plain);
        EXPECT_EQ(RemoteFileTransferStorage::volumeAvailableCapacity(home.path(), volumes), c.answer)
            << c.important.value_or(-99) << " " << c.plain.value_or(-99);
    }
}

TEST(RemoteFileTransferStorageTest, TheSystemMeasureReadsTheHomeVolume) {
    lumorra::testing::TemporaryHome home;
    EXPECT_TRUE(RemoteFileTransferStorage::volumeAvailableCapacity(home.path() / "not" / "yet").has_value());
}

}  // namespace
}  // namespace lumorra::protocol
