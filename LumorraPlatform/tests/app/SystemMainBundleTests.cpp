/*
 * Checks that a bundle is found from an executable's path alone, which must lie in Contents/MacOS
 * of a folder with the .app extension.
 */
#include "LumorraPlatform/app/SystemMainBundle.h"

#include <gtest/gtest.h>

namespace lumorra::platform {
namespace {

TEST(SystemMainBundle, FindsTheBundleFromTheProgramPath) {
    // The .APP row shows that the extension matches in either case and that the result keeps the
    // path's own spelling.
    const struct {
        const char* executable;
        std::optional<std::filesystem::path> bundle;
    } cases[] = {
        {"/opt/Lumorra.app/Contents/MacOS/LumorraNative", "/opt/Lumorra.app"},
        {"/opt/Lumorra.APP/Contents/MacOS/Lumorra", "/opt/Lumorra.APP"},
        {"/opt/Lumorra.app/Contents/Resources/tool", std::nullopt},
        {"/opt/Lumorra/Contents/MacOS/Lumorra", std::nullopt},
        {"/usr/bin/LumorraNative", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemMainBundle::bundleOf(c.executable), c.bundle) << c.executable;
        EXPECT_EQ(SystemMainBundle(c.executable).bundlePath(), c.bundle);
    }
    // The test program is no bundle.
    EXPECT_EQ(SystemMainBundle().bundlePath(), std::nullopt);
}

}  // namespace
}  // namespace lumorra::platform
