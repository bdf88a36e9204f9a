#include "LumorraPlatform/system/PlatformPaths.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

using lumorra::platform::PlatformPaths;

TEST(PlatformPaths, KeepsTheRelativeFormOfEveryPathUnderHome) {
    PlatformPaths paths("/h", "/shared", "/t");
    const std::pair<std::filesystem::path, const char*> rows[] = {
        {paths.library(), "/h/Library"},
        {paths.applicationSupport(), "/h/Library/Application Support"},
        {paths.lumorraSupport(), "/h/Library/Application Support/Lumorra"},
        {paths.developmentSecrets(), "/h/Library/Application Support/Lumorra/Development"},
        {paths.preferences(), "/h/Library/Preferences"},
        {paths.launchAgents(), "/h/Library/LaunchAgents"},
        {paths.caches(), "/h/Library/Caches"},
        {paths.keychains(), "/h/Library/Keychains"},
        {paths.dotLumorra(), "/h/.lumorra"},
        {paths.sharedRoot(), "/shared"},
        {paths.temporaryRoot(), "/t"},
        {paths.traceFile(), "/t/lumorramac-trace.log"},
    };
    for (const auto& [path, expected] : rows) EXPECT_EQ(path, expected);
}

TEST(PlatformPaths, TakesHomeFromTheEnvironmentAndRefusesRelativeRoots) {
    lumorra::testing::TemporaryHome home;
    EXPECT_EQ(PlatformPaths::fromEnvironment(), PlatformPaths(home.path(), "/var/tmp/Lumorra", "/tmp"));
    EXPECT_THROW(PlatformPaths("h", "/s", "/t"), lumorra::core::Error);
    EXPECT_THROW(PlatformPaths("/h", "", "/t"), lumorra::core::Error);
    EXPECT_THROW(PlatformPaths("/h", "/s", "tmp"), lumorra::core::Error);
}
