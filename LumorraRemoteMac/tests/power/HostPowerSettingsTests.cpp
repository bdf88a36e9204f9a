/*
 * Checks how the keep-awake mode and the lock switch are read from user defaults, where a value of
 * the wrong form gives the same answer as a missing key.
 */
#include "LumorraRemoteMac/power/HostPowerUserDefaultsSettings.h"

#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using protocol::RemoteHostKeepAwakeMode;

TEST(HostPowerUserDefaultsSettingsTest, OnlyTheStoredFormsAndRealBooleansCount) {
    auto defaults = std::make_shared<lumorra::testing::MemoryUserDefaults>();
    // Built once while the stored values change underneath, so each getter has to read the store
    // again.
    const HostPowerUserDefaultsSettings settings(defaults);
    const std::string modeKey = "lumorra.remoteHost.keepAwakeMode";
    const std::string lockKey = "lumorra.remoteHost.lockOnSessionEnd";

    EXPECT_EQ(settings.keepAwakeMode(), RemoteHostKeepAwakeMode::pluggedIn);
    EXPECT_FALSE(settings.lockOnSessionEnd());

    // Matching is exact: "Session" does not select sessionOnly but falls back to pluggedIn, as
    // does a boolean.
    const std::vector<std::pair<platform::UserDefaults::Value, RemoteHostKeepAwakeMode>> modes{
        {"session", RemoteHostKeepAwakeMode::sessionOnly},  {"plugged_in", RemoteHostKeepAwakeMode::pluggedIn},
        {"always", RemoteHostKeepAwakeMode::always},        {"pluggedIn", RemoteHostKeepAwakeMode::pluggedIn},
        {"Session", RemoteHostKeepAwakeMode::pluggedIn},    {true, RemoteHostKeepAwakeMode::pluggedIn},
    };
    for (const auto& [stored, mode] : modes) {
        defaults->setValue(modeKey, stored);
        EXPECT_EQ(settings.keepAwakeMode(), mode) << stored.dump();
    }

    // Only a stored boolean true turns the lock on; the string "true" and the number 1 read as
    // off.
    const std::vector<std::pair<platform::UserDefaults::Value, bool>> switches{
        {true, true}, {false, false}, {"true", false}, {1, false}};
    for (const auto& [stored, on] : switches) {
        defaults->setValue(lockKey, stored);
        EXPECT_EQ(settings.lockOnSessionEnd(), on) << stored.dump();
    }
}

}  // namespace
}  // namespace lumorra::host
