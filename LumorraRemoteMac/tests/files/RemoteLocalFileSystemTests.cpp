/*
 * Checks which folders RemoteLocalFileSystem::isForbiddenWriteDirectory refuses as write targets:
 * system folders, private folders of the home, the shared root and app bundles. The fixture's
 * helper passes its current paths on at each call, so a test that needs another home or shared
 * root assigns that member before asking. The table test creates none of its folders, while the
 * link test builds real folders and links because their targets have to be resolved.
 */
#include "LumorraRemoteMac/files/RemoteLocalFileSystem.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;

class ForbiddenWriteDirectoryTest : public ::testing::Test {
protected:
    bool forbidden(const fs::path& folder, std::optional<fs::path> bundle = std::nullopt) const {
        return RemoteLocalFileSystem::isForbiddenWriteDirectory(folder, paths, bundle);
    }

    lumorra::testing::TemporaryHome temporary;
    // Members are initialised in the order they are declared, so temporary has to stay above this
    // one, which reads its path.
    fs::path home = temporary.path();
    // The home is the temporary one; the shared root is the system's own.
    platform::PlatformPaths paths = platform::PlatformPaths::fromEnvironment();
};

// Names match by whole component and without regard to case: "/system/library" is refused,
// "/Systemx" is not. A bundle is refused below the two Applications folders, even when nested, but
// the same kind of folder in Downloads is allowed.
TEST_F(ForbiddenWriteDirectoryTest, SystemAndPrivateFolders) {
    const struct {
        fs::path folder;
        bool forbidden;
    } cases[] = {
        {"/System", true},
        {"/System/Library/Extensions", true},
        {"/system/library", true},
        {"/Systemx", false},
        {"/private/etc/ssh", true},
        {"/usr/local/bin", true},
        {paths.sharedRoot(), true},
        {paths.sharedRoot() / "remote-host", true},
        {"/VAR/tmp/lumorra/x", true},
        {paths.sharedRoot().parent_path() / "Other", false},
        {"/tmp/../etc", true},
        {home / ".ssh", true},
        {home / ".sshx", false},
        {home / ".lumorra" / "network", true},
        {home / "Library" / "LaunchAgents", true},
        {home / "library" / "application support" / "LUMORRA" / "FileTransfer", true},
        {home / "Library" / "Application Support" / "Other", false},
        {home / "Documents" / "." / "..", false},  // the home folder itself
        {home / "Documents", false},
        {"/Applications", false},
        {"/Applications/Utilities", false},
        {"/Applications/Example.app/Contents", true},
        {home / "Applications" / "Tool.APP", true},
        {home / "Applications" / "Plugins" / "Thing.bundle" / "x", true},
        {home / "Downloads" / "Example.app", false},
    };
    for (const auto& c : cases) EXPECT_EQ(forbidden(c.folder), c.forbidden) << c.folder;
}

TEST_F(ForbiddenWriteDirectoryTest, TheSharedRootIsTheOneThePathsName) {
    // With another shared root named, "/var/tmp/Lumorra/remote-host" becomes allowed, so the check
    // must follow the paths it is given and no fixed folder.
    paths = lumorra::testing::pathsIn(temporary);
    EXPECT_TRUE(forbidden(temporary.sharedRoot() / "remote-host"));
    EXPECT_FALSE(forbidden(temporary.sharedRoot().parent_path()));
    EXPECT_FALSE(forbidden("/var/tmp/Lumorra/remote-host"));
}

TEST_F(ForbiddenWriteDirectoryTest, LinksCountThroughTheirTarget) {
    fs::create_directories(home / "Downloads");
    fs::create_directory_symlink("/etc", home / "Downloads" / "config");
    EXPECT_TRUE(forbidden(home / "Downloads" / "config"));
    // "new" does not exist, so the link above it has to be resolved on its own.
    EXPECT_TRUE(forbidden(home / "Downloads" / "config" / "new"));

    // A home reached through a link protects the folders below both of its paths.
    fs::create_directories(home / "real" / ".lumorra");
    fs::create_directory_symlink(home / "real", home / "link");
    // The path as given comes first, then the resolved one.
    EXPECT_EQ(RemoteLocalFileSystem::homeVariants(home / "link"),
              (std::vector<fs::path>{home / "link", fs::canonical(home / "real")}));
    paths = platform::PlatformPaths(home / "link", paths.sharedRoot(), paths.temporaryRoot());
    EXPECT_TRUE(forbidden(home / "real" / ".lumorra"));
    EXPECT_TRUE(forbidden(home / "link" / ".ssh"));
}

TEST_F(ForbiddenWriteDirectoryTest, TheOwnBundleOnlyWhenItIsAnApp) {
    const fs::path bundle = home / "Programs" / "Lumorra.app";
    EXPECT_TRUE(forbidden(bundle, bundle));
    EXPECT_TRUE(forbidden(bundle / "Contents" / "Resources", bundle));
    EXPECT_FALSE(forbidden(home / "Programs", bundle));
    // Without the bundle argument the same folder is allowed: being outside the Applications
    // folders, its name alone does not protect it.
    EXPECT_FALSE(forbidden(bundle));
    const fs::path notApp = home / "Programs" / "Lumorra";
    EXPECT_FALSE(forbidden(notApp / "Contents", notApp));
}

}  // namespace
}  // namespace lumorra::host
