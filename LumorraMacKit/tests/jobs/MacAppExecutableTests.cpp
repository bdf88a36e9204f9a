/*
 * Pins down the path of the program inside an app bundle. One overload joins a bundle folder and
 * an optional name, the other takes both from a main bundle and falls back to a given folder, and
 * each ends in Contents/MacOS and a file name.
 */
#include "LumorraMacKit/jobs/MacAppExecutable.h"

#include "LumorraPlatform/testing/app/FixedMainBundle.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

TEST(MacAppExecutableTest, OnlyAPlainFileNameOtherThanTheUIShellsIsKept) {
    const struct {
        std::optional<std::string_view> name;
        std::string path;
    } cases[] = {
        {std::nullopt, "/Applications/Lumorra.app/Contents/MacOS/Lumorra"},
        {"", "/Applications/Lumorra.app/Contents/MacOS/Lumorra"},
        {"a/b", "/Applications/Lumorra.app/Contents/MacOS/Lumorra"},
        {".x", "/Applications/Lumorra.app/Contents/MacOS/Lumorra"},
        {"LumorraElectron", "/Applications/Lumorra.app/Contents/MacOS/Lumorra"},
        {"My App", "/Applications/Lumorra.app/Contents/MacOS/My App"},
        {"Lumorra Beta", "/Applications/Lumorra.app/Contents/MacOS/Lumorra Beta"},
    };
    // A refused name gives no error: the path falls back to Lumorra, as it does for no name at
    // all.
    for (const auto& c : cases) {
        EXPECT_EQ(MacAppExecutable::path("/Applications/Lumorra.app", c.name), c.path) << c.name.value_or("(none)");
    }
}

TEST(MacAppExecutableTest, TheBundlesExecutableNameOrTheProgramsFolderWithoutABundle) {
    const testing::FixedMainBundle bundle({{"CFBundleExecutable", "Lumorra Dev"}}, "/opt/Lumorra.app");
    EXPECT_EQ(MacAppExecutable::path(bundle, "/elsewhere"), "/opt/Lumorra.app/Contents/MacOS/Lumorra Dev");
    // Built without entries or a path, so the folder argument stands in for the bundle.
    const testing::FixedMainBundle none;
    EXPECT_EQ(MacAppExecutable::path(none, "/usr/lib/lumorra"), "/usr/lib/lumorra/Contents/MacOS/Lumorra");
}

}  // namespace
}  // namespace lumorra::mackit
