/*
 * Checks that PlatformPaths derives its folders and files from a few root paths, and that
 * ProtectedLocations turns such a value into lists relative to the home. Most tests pass made-up
 * roots such as /h, /s and /t, so the expected paths are plain text and nothing has to exist on
 * disk. One test goes through fromEnvironment() instead: it changes XDG_RUNTIME_DIR and TMPDIR for
 * the whole process and puts both back before it ends, so later tests see the values they started
 * with.
 */
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraPlatform/system/ProtectedLocations.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

using lumorra::platform::PlatformPaths;
using lumorra::platform::ProtectedLocations;

TEST(PlatformPaths, KeepsTheRelativeFormOfEveryPathUnderHome) {
    PlatformPaths paths("/h", "/shared", "/t");
    // Each row pairs a derived path with its full spelling, so a changed folder name or nesting
    // shows up here. The last three rows hang on the shared and temporary roots and must not move
    // with the home.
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
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    // The text is copied because the pointer from getenv may go stale once setenv or unsetenv
    // changes the variable. The optional keeps an unset variable apart from one set to an empty
    // string, which matters when it is restored.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::unsetenv("XDG_RUNTIME_DIR");
    const char* previousTemporary = std::getenv("TMPDIR");
    const std::optional<std::string> savedTemporary =
        previousTemporary ? std::optional<std::string>(previousTemporary) : std::nullopt;
    ::unsetenv("TMPDIR");
    // Two parent_path() steps drop the test program's name and its folder: /b/tests/run gives /b.
    // That matches programRootOf() for a program that does not sit in an .app bundle.
    const std::filesystem::path programs = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    // With both variables unset, the temporary root is /tmp and there is no runtime root.
    // Comparing whole values also covers the shared root and the program root.
    EXPECT_EQ(PlatformPaths::fromEnvironment(),
              PlatformPaths(home.path(), "/var/tmp/Lumorra", "/tmp", std::nullopt, programs));
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(PlatformPaths::fromEnvironment(),
              PlatformPaths(home.path(), "/var/tmp/Lumorra", "/tmp", "/run/user/1000", programs));
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    // A relative value from the environment is dropped without an error, while the constructor
    // throws for the same kind of value further down.
    EXPECT_EQ(PlatformPaths::fromEnvironment().runtimeRoot(), std::nullopt);
    if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
    // The temporary root follows $TMPDIR, as the user's temporary folder does; a relative one is passed over.
    ::setenv("TMPDIR", "/var/folders/x/T", 1);
    EXPECT_EQ(PlatformPaths::fromEnvironment().traceFile(), "/var/folders/x/T/lumorramac-trace.log");
    ::setenv("TMPDIR", "relative", 1);
    EXPECT_EQ(PlatformPaths::fromEnvironment().temporaryRoot(), "/tmp");
    if (savedTemporary) ::setenv("TMPDIR", savedTemporary->c_str(), 1); else ::unsetenv("TMPDIR");
    // The four calls each spoil one root: runtime, home, shared and temporary. The empty shared
    // root counts as not absolute and is refused too.
    EXPECT_THROW(PlatformPaths("/h", "/s", "/t", "run"), lumorra::core::Error);
    EXPECT_THROW(PlatformPaths("h", "/s", "/t"), lumorra::core::Error);
    EXPECT_THROW(PlatformPaths("/h", "", "/t"), lumorra::core::Error);
    EXPECT_THROW(PlatformPaths("/h", "/s", "tmp"), lumorra::core::Error);
}

TEST(PlatformPaths, TheJobSupervisorsClientAndJobFilesLieUnderTheProgramRoot) {
    const PlatformPaths paths("/h", "/s", "/t", std::nullopt, "/opt/lumorra");
    EXPECT_EQ(paths.launchControlProgram(), "/opt/lumorra/bin/lumorra-launchctl");
    EXPECT_EQ(paths.launchAgentTemplates(), "/opt/lumorra/share/lumorra/LaunchAgents");
    // Without a program root there is no path to offer, so the result is empty and not a relative
    // path.
    EXPECT_EQ(PlatformPaths("/h", "/s", "/t").launchControlProgram(), std::nullopt);
    // A program inside an .app bundle loses four components, its own name, MacOS, Contents and the
    // bundle, which gives /opt/lumorra. Otherwise only the name and its folder go. The last row
    // has Contents/MacOS but no .app above it, so it follows the plain rule and keeps
    // /opt/Other/Contents.
    const std::pair<const char*, const char*> roots[] = {
        {"/opt/lumorra/Lumorra.app/Contents/MacOS/LumorraNative", "/opt/lumorra"},
        {"/work/build/dev/LumorraNative/LumorraNative", "/work/build/dev"},
        {"/opt/lumorra/bin/lumorra-launchd", "/opt/lumorra"},
        {"/opt/Other/Contents/MacOS/LumorraNative", "/opt/Other/Contents"},
    };
    for (const auto& [program, root] : roots) EXPECT_EQ(PlatformPaths::programRootOf(program), root) << program;
}

TEST(PlatformPaths, TheTraceFallsBackToThePrivateRuntimeFolderElseTheSupportFolder) {
    // A given runtime root wins over the support folder under the home.
    EXPECT_EQ(PlatformPaths("/h", "/s", "/t", "/run/user/7").traceFallbackFile(), "/run/user/7/lumorramac-trace.log");
    EXPECT_EQ(PlatformPaths("/h", "/s", "/t").traceFallbackFile(),
              "/h/Library/Application Support/Lumorra/lumorramac-trace.log");
    EXPECT_EQ(PlatformPaths("/", "/s", "/t").traceFallbackFile(), std::nullopt) << "no home, no fallback";
}

TEST(ProtectedLocations, ListsTheLinuxPlacesBesideTheMacOSOnesRelativeToTheHome) {
    const auto locations = ProtectedLocations::of(PlatformPaths("/h", "/s", "/t"));
    const auto has = [](const std::vector<std::filesystem::path>& list, const char* entry) {
        return std::find(list.begin(), list.end(), std::filesystem::path(entry)) != list.end();
    };
    // Entries are compared as whole paths, so a listed parent folder would not satisfy a row for a
    // folder inside it. The .gnupg, keyrings and .ssh folders are expected among the write folders
    // here and among the read folders below.
    for (const char* folder : {".config/autostart", ".config/systemd", ".local/share/systemd", ".config/environment.d",
                               ".local/bin", "bin", ".local/share/keyrings", ".gnupg", "Library/LaunchAgents", ".ssh"})
        EXPECT_TRUE(has(locations.writeFolders, folder)) << folder;
    for (const char* file : {".bash_login", ".bash_logout", ".xprofile", ".xsession", ".xsessionrc", ".xinitrc",
                             ".pam_environment", ".profile", ".zshrc", ".zlogin", ".zlogout", ".bash_aliases"})
        EXPECT_TRUE(has(locations.writeFiles, file)) << file;
    for (const char* folder : {".gnupg", ".local/share/keyrings", ".ssh", "Library/Keychains",
                               "Library/Application Support/Lumorra/Development"})
        EXPECT_TRUE(has(locations.readFolders, folder)) << folder;
    // Entries are relative so that they can be joined to a home. An absolute entry would replace
    // the home when joined with the / operator of std::filesystem::path.
    for (const auto& list : {locations.writeFolders, locations.writeFiles, locations.readFolders}) {
        for (const auto& entry : list) EXPECT_TRUE(entry.is_relative()) << entry;
    }
}
