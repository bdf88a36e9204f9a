#include "LumorraRemoteMac/RemoteLocalFileSystem.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;

class ForbiddenWriteDirectoryTest : public ::testing::Test {
protected:
    bool forbidden(const fs::path& folder, std::optional<fs::path> bundle = std::nullopt) const {
        return RemoteLocalFileSystem::isForbiddenWriteDirectory(folder, home, bundle);
    }

    lumorra::testing::TemporaryHome temporary;
    fs::path home = temporary.path();
};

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
        {"/Users/Shared/Lumorra/remote-host", true},
        {"/Users/Shared/Other", false},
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

TEST_F(ForbiddenWriteDirectoryTest, LinksCountThroughTheirTarget) {
    fs::create_directories(home / "Downloads");
    fs::create_directory_symlink("/etc", home / "Downloads" / "config");
    EXPECT_TRUE(forbidden(home / "Downloads" / "config"));
    EXPECT_TRUE(forbidden(home / "Downloads" / "config" / "new"));

    // A home reached through a link protects the folders below both of its paths.
    fs::create_directories(home / "real" / ".lumorra");
    fs::create_directory_symlink(home / "real", home / "link");
    EXPECT_EQ(RemoteLocalFileSystem::homeVariants(home / "link"),
              (std::vector<fs::path>{home / "link", fs::canonical(home / "real")}));
    EXPECT_TRUE(RemoteLocalFileSystem::isForbiddenWriteDirectory(home / "real" / ".lumorra", home / "link", std::nullopt));
    EXPECT_TRUE(RemoteLocalFileSystem::isForbiddenWriteDirectory(home / "link" / ".ssh", home / "link", std::nullopt));
}

TEST_F(ForbiddenWriteDirectoryTest, TheOwnBundleOnlyWhenItIsAnApp) {
    const fs::path bundle = home / "Programs" / "Lumorra.app";
    EXPECT_TRUE(forbidden(bundle, bundle));
    EXPECT_TRUE(forbidden(bundle / "Contents" / "Resources", bundle));
    EXPECT_FALSE(forbidden(home / "Programs", bundle));
    EXPECT_FALSE(forbidden(bundle));
    const fs::path notApp = home / "Programs" / "Lumorra";
    EXPECT_FALSE(forbidden(notApp / "Contents", notApp));
}

}  // namespace
}  // namespace lumorra::host
