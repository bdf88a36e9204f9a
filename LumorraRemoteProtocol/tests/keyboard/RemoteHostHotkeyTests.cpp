#include "LumorraRemoteProtocol/keyboard/RemoteHostHotkey.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Platform = RemoteTargetPlatform;

TEST(RemoteHostHotkey, ChordsPerPlatform) {
    const auto key = [](std::uint16_t code, std::uint16_t modifiers) {
        return RemoteHostHotkey{code, RemoteKeyModifiers(modifiers)};
    };
    EXPECT_EQ(RemoteHostHotkey::missionControl(), key(99, 32));
    EXPECT_EQ(RemoteHostHotkey::showDesktop(), key(103, 32));
    const struct {
        Platform platform;
        RemoteHostHotkey missionControl, showDesktop;
    } cases[] = {
        {Platform::macOS, key(126, 34), key(103, 32)},
        {Platform::unknown, key(126, 34), key(103, 32)},
        {Platform::windows, key(48, 8), key(2, 8)},
        {Platform::linux, key(55, 0), key(2, 8)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoteHostHotkey::missionControl(c.platform), c.missionControl) << static_cast<int>(c.platform);
        EXPECT_EQ(RemoteHostHotkey::showDesktop(c.platform), c.showDesktop) << static_cast<int>(c.platform);
    }
}

}  // namespace
}  // namespace lumorra::protocol
