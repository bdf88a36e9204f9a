#include "LumorraPlatform/files/SystemMountedVolumes.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace lumorra::platform {
namespace {

TEST(SystemMountedVolumesTest, ReadsTheMountTableSkippingPseudoFileSystems) {
    testing::TemporaryHome home;
    const auto table = home.path() / "mountinfo";
    std::ofstream(table) << "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                            "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
                            "24 22 0:22 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n"
                            "25 22 8:2 / /media/My\\040Disk ro,relatime shared:3 master:2 - ext4 /dev/sdb1 ro\n"
                            "26 22 8:3 / /mnt/backup rw - xfs /dev/sdc1 rw\n"
                            "27 22 0:30 / /run rw - tmpfs tmpfs rw\n"
                            "broken line\n";
    const std::map<std::filesystem::path, std::optional<bool>> flags{
        {"/", false}, {"/media/My Disk", true}, {"/mnt/backup", std::nullopt}};
    const SystemMountedVolumes volumes(table, [&](const std::filesystem::path& at) { return flags.at(at); });

    const std::vector<MountedVolume> expected{
        {"/", std::nullopt, false},
        {"/media/My Disk", "My Disk", true},
        {"/mnt/backup", "backup", std::nullopt},
    };
    EXPECT_EQ(volumes.mountedVolumes(), expected);
}

TEST(SystemMountedVolumesTest, AMissingTableGivesNoVolumesAndTheRealOneHasTheRoot) {
    EXPECT_TRUE(SystemMountedVolumes("/nonexistent/mountinfo", {}).mountedVolumes().empty());
    const auto real = SystemMountedVolumes().mountedVolumes();
    ASSERT_FALSE(real.empty());
    EXPECT_TRUE(std::any_of(real.begin(), real.end(), [](const auto& v) { return v.mountPoint == "/"; }));
    for (const auto& volume : real) EXPECT_NE(volume.mountPoint, "/proc");
}

TEST(SystemMountedVolumesTest, StatvfsReportsAFlagOrNothing) {
    EXPECT_EQ(SystemMountedVolumes::statvfsReadOnly("/nonexistent/folder"), std::nullopt);
    EXPECT_TRUE(SystemMountedVolumes::statvfsReadOnly("/").has_value());
}

}  // namespace
}  // namespace lumorra::platform
