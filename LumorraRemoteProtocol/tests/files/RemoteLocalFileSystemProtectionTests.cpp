#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteProtocol/text/TextCase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumorra::protocol {
namespace {

namespace fs = std::filesystem;

class ForbiddenWriteDirectoryTest : public ::testing::Test {
protected:
    bool forbidden(const fs::path& folder, std::optional<fs::path> bundle = std::nullopt) const {
        return RemoteLocalFileSystem::isForbiddenWriteDirectory(folder, paths, bundle);
    }

    lumorra::testing::TemporaryHome temporary;
    fs::path home = temporary.path();
    // The home is the temporary one; the shared root is the system's own.
    platform::PlatformPaths paths = platform::PlatformPaths::fromEnvironment();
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
        {paths.sharedRoot(), true},
        {paths.sharedRoot() / "remote-host", true},
        {"/VAR/tmp/lumorra/x", true},
        {paths.sharedRoot().parent_path() / "Other", false},
        {"/Users/Shared/Lumorra", true},
        {"/users/shared/lumorra/remote-host", true},
        {"/Users/Shared", false},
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
    paths = lumorra::testing::pathsIn(temporary);
    EXPECT_TRUE(forbidden(temporary.sharedRoot() / "remote-host"));
    EXPECT_FALSE(forbidden(temporary.sharedRoot().parent_path()));
    EXPECT_FALSE(forbidden("/var/tmp/Lumorra/remote-host"));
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
    paths = platform::PlatformPaths(home / "link", paths.sharedRoot(), paths.temporaryRoot());
    EXPECT_TRUE(forbidden(home / "real" / ".lumorra"));
    EXPECT_TRUE(forbidden(home / "link" / ".ssh"));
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


class ProtectedLocationTest : public ::testing::Test {
protected:
    ProtectedLocationTest() {
        for (const char* folder : {"Desktop", "Downloads", "Documents", "Library/Application Support"})
            fs::create_directories(home / folder);
    }

    bool readForbidden(const fs::path& location) const { return RemoteLocalFileSystem::isForbiddenReadPath(location, paths); }
    bool targetForbidden(const fs::path& item) const {
        return RemoteLocalFileSystem::isForbiddenWriteTarget(item, paths, std::nullopt);
    }

    lumorra::testing::TemporaryHome temporary;
    fs::path home = temporary.path();
    platform::PlatformPaths paths = lumorra::testing::pathsIn(temporary);
};

TEST_F(ProtectedLocationTest, ReadTable) {
    const fs::path shared = temporary.sharedRoot();
    const struct {
        fs::path location;
        bool forbidden;
    } cases[] = {
        {home / ".ssh" / "id", true},
        {home / ".SSH" / "ID", true},
        {home / ".ssh", true},
        {home / "Library" / "Keychains" / "x", true},
        {home / "LIBRARY" / "KEYCHAINS" / "X", true},
        {shared / "remote-host" / "k", true},
        {fs::path(lumorra::protocol::detail::lowercased(shared.string())) / "REMOTE-HOST" / "K", true},
        {"/Users/Shared/Lumorra/remote-host/k", true},
        {"/USERS/SHARED/LUMORRA/REMOTE-HOST/K", true},
        {home / "Library" / "Application Support" / "Lumorra" / "Development" / "Auth" / "x", true},
        {"/proc/1/environ", true},
        {"/proc", true},
        {home / ".sshx", false},
        {home / ".lumorra" / "x", false},
        {"/sys/x", false},
        {"/procx", false},
        {shared / "other", false},
        {home / "Library" / "Application Support" / "Lumorra" / "Other", false},
    };
    for (const auto& c : cases) EXPECT_EQ(readForbidden(c.location), c.forbidden) << c.location;
}

TEST_F(ProtectedLocationTest, ReadTestFollowsLinksAndBothHomePaths) {
    fs::create_directories(home / ".ssh");
    fs::create_directory_symlink(home / ".ssh", home / "Downloads" / "keys");
    fs::create_symlink(home / ".ssh" / "missing", home / "Downloads" / "broken");
    fs::create_symlink("/proc/self/environ", home / "Downloads" / "env");
    EXPECT_TRUE(readForbidden(home / "Downloads" / "keys"));
    EXPECT_TRUE(readForbidden(home / "Downloads" / "keys" / "id"));
    EXPECT_TRUE(readForbidden(home / "Downloads" / "broken"));
    EXPECT_TRUE(readForbidden(home / "Downloads" / "env"));
    EXPECT_FALSE(readForbidden(home / "Downloads"));

    fs::create_directories(home / "real");
    fs::create_directory_symlink(home / "real", home / "link");
    paths = platform::PlatformPaths(home / "link", paths.sharedRoot(), paths.temporaryRoot());
    EXPECT_TRUE(readForbidden(home / "real" / ".ssh" / "id"));
    EXPECT_TRUE(readForbidden(home / "link" / "Library" / "Keychains"));
}

TEST_F(ProtectedLocationTest, WriteTargets) {
    EXPECT_TRUE(targetForbidden(home / ".zshrc"));
    EXPECT_TRUE(targetForbidden(home / ".BASHRC"));
    EXPECT_FALSE(RemoteLocalFileSystem::isForbiddenWriteDirectory(home, paths, std::nullopt));
    EXPECT_FALSE(targetForbidden(home / "Documents" / ".zshrc"));
    EXPECT_FALSE(targetForbidden(home / "notes.txt"));
    EXPECT_TRUE(targetForbidden(home / ".ssh"));
    EXPECT_TRUE(targetForbidden("/Applications/Example.app"));
    EXPECT_FALSE(targetForbidden("/Applications/Notes"));
    // The same file reached through a link in the home.
    fs::create_symlink(home / ".profile", home / "Documents" / "profile");
    EXPECT_TRUE(targetForbidden(home / "Documents" / "profile"));
}

TEST_F(ProtectedLocationTest, LinuxLoginAndKeyLocationsAreRefusedInEveryForm) {
    const fs::path receive = home / "Downloads" / "Lumorra";
    fs::create_directories(receive);
    fs::create_directories(home / ".config" / "autostart");
    fs::create_directory_symlink(home / ".config" / "autostart", receive / "start");
    fs::create_directory_symlink(home / ".local", receive / "local");
    fs::create_symlink(home / ".xsessionrc", receive / "session");
    const struct {
        fs::path target;
        bool forbidden;
    } writes[] = {
        {home / ".config" / "autostart" / "evil.desktop", true},
        {home / ".config" / "autostart", true},
        {home / ".config" / "systemd" / "user" / "evil.service", true},
        {home / ".local" / "share" / "systemd" / "user" / "x.timer", true},
        {home / ".config" / "environment.d" / "path.conf", true},
        {home / ".local" / "bin" / "ls", true},
        {home / "bin" / "x", true},
        {home / "bin", true},
        {home / ".local" / "share" / "keyrings" / "login.keyring", true},
        {home / ".gnupg" / "gpg-agent.conf", true},
        {home / "Library" / "LaunchAgents" / "x.plist", true},
        {home / ".bash_login", true},
        {home / ".bash_logout", true},
        {home / ".bash_aliases", true},
        {home / ".zlogin", true},
        {home / ".zlogout", true},
        {home / ".xprofile", true},
        {home / ".xsession", true},
        {home / ".xsessionrc", true},
        {home / ".xinitrc", true},
        {home / ".pam_environment", true},
        {home / ".profile", true},
        {receive / "start" / "evil.desktop", true},            // a link from the receive folder
        {receive / "local" / "bin" / "ls", true},
        {receive / "session", true},
        {home / "Documents" / ".." / ".config" / "autostart" / "x.desktop", true},
        {receive / ".." / ".." / ".local" / "bin", true},
        {fs::path(home.string() + "/.config/autostart/"), true},  // a trailing slash
        {fs::path(home.string() + "/.local/bin/"), true},
        {home / ".CONFIG" / "Autostart" / "x.desktop", true},     // the compare ignores case
        {home / ".XSessionRC", true},
        {home / "Documents" / "a.txt", false},
        {home / ".config" / "app" / "x.json", false},
        {home / ".config" / "autostartx" / "x.desktop", false},
        {home / ".local" / "share" / "fonts" / "f.ttf", false},
        {home / ".local" / "binx", false},
        {home / "binx" / "x", false},
        {home / "Documents" / "bin" / "x", false},
        {home / "Documents" / ".zlogin", false},
        {home / "Documents" / ".xsessionrc", false},
        {receive / "file.txt", false},
    };
    for (const auto& c : writes) EXPECT_EQ(targetForbidden(c.target), c.forbidden) << c.target;

    fs::create_directories(home / ".gnupg");
    fs::create_directory_symlink(home / ".gnupg", receive / "gpg");
    const struct {
        fs::path location;
        bool forbidden;
    } reads[] = {
        {home / ".gnupg" / "private-keys-v1.d" / "k.key", true},
        {home / ".GnuPG", true},
        {home / ".local" / "share" / "keyrings" / "login.keyring", true},
        {receive / "gpg" / "pubring.kbx", true},
        {home / "Documents" / ".." / ".gnupg" / "x", true},
        {fs::path(home.string() + "/.gnupg/"), true},
        {paths.keychains() / "lumorra" / "item", true},
        {paths.developmentSecrets() / "RemoteIdentity" / "key", true},
        {temporary.sharedRoot() / "remote-host" / "identity", true},
        {home / "Documents" / "a.txt", false},
        {home / ".config" / "app" / "x.json", false},
        {home / ".local" / "share" / "fonts" / "f.ttf", false},
        {home / ".local" / "share" / "keyringsx", false},
    };
    for (const auto& c : reads) EXPECT_EQ(readForbidden(c.location), c.forbidden) << c.location;
}

TEST_F(ProtectedLocationTest, SameItem) {
    const fs::path file = home / "Documents" / "a.txt";
    std::ofstream(file) << "x";
    fs::create_hard_link(file, home / "Documents" / "b.txt");
    fs::copy_file(file, home / "Documents" / "c.txt");
    fs::create_symlink(file, home / "Documents" / "link");
    EXPECT_TRUE(RemoteLocalFileSystem::sameItem(file, home / "Documents" / "b.txt"));
    EXPECT_TRUE(RemoteLocalFileSystem::sameItem(file, home / "Documents" / "." / "a.txt"));
    EXPECT_FALSE(RemoteLocalFileSystem::sameItem(file, home / "Documents" / "c.txt"));
    EXPECT_FALSE(RemoteLocalFileSystem::sameItem(file, home / "Documents" / "link"));
    EXPECT_FALSE(RemoteLocalFileSystem::sameItem(file, home / "Documents" / "missing"));
}

TEST_F(ProtectedLocationTest, ProtectedSetHoldsRootsAndTheirAncestorsOnly) {
    const fs::path volume = home / "mnt" / "Backup";
    fs::create_directories(volume);
    RemoteLocalFileSystem service(
        paths, [this] { return home / "Downloads" / "Lumorra"; },
        [volume] { return std::vector<RemoteFileVolume>{{volume, "Backup", false}}; },
        [] { return std::optional<std::string>(); }, 2.0);
    const std::unordered_set<std::string> set = service.protectedPaths();
    const auto lower = [](const fs::path& path) { return lumorra::protocol::detail::lowercased(path.string()); };
    for (const fs::path& location :
         {fs::path("/Users"), fs::path("/Users/Shared"), fs::path("/Volumes"), fs::path("/"), home, home / "Library",
          home / "Library" / "Application Support", home / "mnt", volume, temporary.sharedRoot()}) {
        EXPECT_TRUE(set.contains(lower(location))) << location;
    }
    for (const std::string& target : service.rootTargets()) EXPECT_TRUE(set.contains(lower(target))) << target;
    EXPECT_EQ(service.rootTargets().size(), 5u);  // Desktop, Downloads, Documents, "/", the volume
    EXPECT_FALSE(set.contains(lower(home / "Documents" / "report.pdf")));
    EXPECT_FALSE(set.contains("/users/shared/other"));
}

}  // namespace
}  // namespace lumorra::protocol
