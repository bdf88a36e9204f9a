/*
 * Checks how an autostart entry is written, where its folder lies and whether an install is
 * durable. Quoting and folder choice are static functions tested on plain values; the install runs
 * in a temporary home through a file system that records its effects.
 */
#include "LumorraPlatform/app/XdgAutostartEntry.h"

#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace lumorra::platform {
namespace {

TEST(XdgAutostartEntryTest, ExecArgumentsAreQuotedAndEscapedByTheDesktopEntryRules) {
    // Two escapings are stacked. Inside quotes a dollar sign, backquote, double quote or backslash
    // gets a backslash, and the entry's string rule then doubles each backslash: a$b becomes a\$b,
    // then a\\$b, and one backslash ends up as four. A percent sign is doubled because it starts a
    // field code, but needs no quotes by itself.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/lib/lumorra/Lumorra", "/usr/lib/lumorra/Lumorra"},
        {"/opt/Lumorra Dev.app/Contents/MacOS/Lumorra", "\"/opt/Lumorra Dev.app/Contents/MacOS/Lumorra\""},
        {"/opt/a$b`c\"d", "\"/opt/a\\\\$b\\\\`c\\\\\"d\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/100%", "/opt/100%%"},
        {"/opt/50% off", "\"/opt/50%% off\""},
        {"/opt/new\nline", "\"/opt/new\\nline\""},
        {"", "\"\""},
    };
    for (const auto& [argument, written] : cases) {
        EXPECT_EQ(XdgAutostartEntry::execArgument(argument), written) << argument;
    }
}

TEST(XdgAutostartEntryTest, TheFolderIsTheAbsoluteConfigHomeOrTheHomesConfig) {
    const PlatformPaths paths("/home/ada", "/var/tmp/Lumorra", "/tmp");
    const auto folderWith = [&](std::optional<std::string> configHome) {
        // The environment is passed in as a lookup function, so the real XDG_CONFIG_HOME cannot
        // change the result.
        return XdgAutostartEntry::autostartFolder(paths, [configHome](std::string_view name) {
            return name == "XDG_CONFIG_HOME" ? configHome : std::nullopt;
        });
    };
    EXPECT_EQ(folderWith("/srv/ada/config"), "/srv/ada/config/autostart");
    EXPECT_EQ(folderWith(std::nullopt), "/home/ada/.config/autostart");
    EXPECT_EQ(folderWith(""), "/home/ada/.config/autostart");
    EXPECT_EQ(folderWith("relative/config"), "/home/ada/.config/autostart") << "a relative value is ignored";
}

TEST(XdgAutostartEntryTest, AnInstallFlushesEveryFolderItMakesAndTheEntrysFolder) {
    lumorra::testing::TemporaryHome home;
    lumorra::testing::FaultInjectingFileSystem files;
    const XdgAutostartEntry entry(home.path() / ".config" / "autostart", "lumorra.desktop", "Lumorra", files);
    entry.install("/usr/lib/lumorra/Lumorra");
    EXPECT_TRUE(entry.runs("/usr/lib/lumorra/Lumorra"));
    EXPECT_EQ(lumorra::testing::changeTrace(files.effects(), home.path()),
              (std::vector<std::string>{"mkdir .config", "mkdir .config/autostart",
                                        "rename .config/autostart/lumorra.desktop"}));
    // A new folder or a renamed file is sure to survive a power loss only once its parent folder
    // is flushed too.
    EXPECT_EQ(lumorra::testing::unflushedChanges(files.effects()), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumorra::platform
