/*
 * Pins where socketPath() puts the socket as XDG_RUNTIME_DIR changes, then how
 * prepareSocketFolder() and untrustedFolder() treat the folder of the home form.
 */
#include "LaunchdSocket.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace lumorra::launchd {
namespace {

namespace fs = std::filesystem;

TEST(LaunchdSocket, ListensInTheRuntimeFolderOrAPrivateFolderOfTheHomeNeverInTmp) {
    lumorra::testing::TemporaryHome home;
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    // Copied, because the pointer from getenv may not outlive the setenv calls below.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", (home.path() / "run").c_str(), 1);
    EXPECT_EQ(socketPath(), home.path() / "run" / "lumorra-launchd.sock");
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    // A relative value counts as no value: both this case and the unset one give the path under
    // the home.
    const fs::path inHome = home.path() / ".lumorra" / "launchd" / "lumorra-launchd.sock";
    EXPECT_EQ(socketPath(), inHome);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(socketPath(), inHome);

    // The home form is made private, and made so again when it was opened up.
    prepareSocketFolder(inHome);
    EXPECT_EQ(untrustedFolder(inHome), std::nullopt);
    fs::permissions(inHome.parent_path(), fs::perms(0755), fs::perm_options::replace);
    EXPECT_NE(untrustedFolder(inHome), std::nullopt);
    prepareSocketFolder(inHome);
    EXPECT_EQ(fs::status(inHome.parent_path()).permissions(), fs::perms::owner_all);
    // With nothing saved, the variable is already unset by the last case above.
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    }
}

}  // namespace
}  // namespace lumorra::launchd
