#include "LumorraRemoteProtocol/files/RemoteFileVolume.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/files/SystemMountedVolumes.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lumorra::protocol {
namespace {

TEST(RemoteFileVolumeTest, VolumesOfAMountTableWithFallbacksForValuesThatCannotBeRead) {
    testing::TemporaryHome home;
    const auto table = home.path() / "mountinfo";
    std::ofstream(table) << "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                            "2 1 0:4 / /proc rw - proc proc rw\n"
                            "3 1 0:5 / /sys rw - sysfs sysfs rw\n"
                            "4 1 8:2 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
                            "5 1 8:3 / /mnt/gone rw - ext4 /dev/sdc1 rw\n";
    const platform::SystemMountedVolumes mounted(table, [](const std::filesystem::path& at) -> std::optional<bool> {
        if (at == "/mnt/gone") return std::nullopt;
        return at == "/media/cdrom";
    });

    std::vector<RemoteFileVolume> volumes;
    for (const auto& volume : mounted.mountedVolumes()) volumes.push_back(RemoteFileVolume::from(volume));
    const std::vector<RemoteFileVolume> expected{
        {"/", "/", false},
        {"/media/cdrom", "cdrom", true},
        {"/mnt/gone", "gone", true},
    };
    EXPECT_EQ(volumes, expected);
}

TEST(RemoteFileVolumeTest, AVolumeWithoutValuesIsNamedAfterItsMountPointAndReadOnly) {
    EXPECT_EQ(RemoteFileVolume::from({"/Volumes/Backup", std::nullopt, std::nullopt}),
              (RemoteFileVolume{"/Volumes/Backup", "Backup", true}));
    EXPECT_EQ(RemoteFileVolume::from({"/Volumes/Backup", "", false}), (RemoteFileVolume{"/Volumes/Backup", "Backup", false}));
    EXPECT_EQ(RemoteFileVolume::from({"/Volumes/Backup", "Time Machine", false}),
              (RemoteFileVolume{"/Volumes/Backup", "Time Machine", false}));
}

}  // namespace
}  // namespace lumorra::protocol
