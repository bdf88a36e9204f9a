#include "LumorraMacKit/execagent/ExecAgentLauncher.h"

#include "LumorraMacKit/bridges/AgentEngine.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// Real folders and links in a temporary home: the computer runtime's versions under the harness root.
class InstalledRuntime : public ::testing::Test {
protected:
    InstalledRuntime() { fs::create_directories(root / "runtime/versions"); }

    // A complete version folder.
    fs::path version(const std::string& id) {
        const fs::path v = root / "runtime/versions" / id;
        writeFile(v / "bin/node", true);
        writeFile(v / "computer-harness/dist/cli.js");
        writeFile(v / "computer-harness/qvt/lib/bin.js");
        return v;
    }
    void activate(const std::string& text) {
        fs::remove(root / "runtime/active");
        fs::create_symlink(text, root / "runtime/active");
    }
    bool usable(const fs::path& v) { return ExecAgentLauncher::runtimeIsUsable(HarnessRuntimePaths(v, root), ExecAgentFiles::live()); }

    lumorra::testing::TemporaryHome home;
    fs::path root = home.path() / ".lumorra/computer-harness";
};

TEST_F(InstalledRuntime, OnlyAnActiveLinkNamingOneVersionFolderResolves) {
    const fs::path a = version("a");
    activate("versions/a");
    const auto resolved = ExecAgentLauncher::resolveInstalledRuntime(root);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->first.versionDirectory, (root / "runtime/versions/a").string());
    EXPECT_EQ(resolved->second, fs::canonical(a / "bin/node").string());

    for (const std::string& text : {std::string("versions/"), std::string("versions/.."), std::string("versions/."),
                                    std::string("versions/a/b"), (root / "runtime/versions/a").string(), std::string("other/a")}) {
        activate(text);
        EXPECT_EQ(ExecAgentLauncher::resolveInstalledRuntime(root), std::nullopt) << text;
    }
    fs::remove(root / "runtime/active");
    EXPECT_EQ(ExecAgentLauncher::resolveInstalledRuntime(root), std::nullopt);
    writeFile(root / "runtime/active");
    EXPECT_EQ(ExecAgentLauncher::resolveInstalledRuntime(root), std::nullopt);
}

TEST_F(InstalledRuntime, AVersionIsUsableOnlyWithItsFilesInsideIt) {
    const fs::path a = version("a");
    EXPECT_TRUE(usable(a));

    // A node that cannot be run.
    fs::permissions(a / "bin/node", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(usable(a));
    fs::permissions(a / "bin/node", fs::perms::owner_all);

    // cli.js a link out of the version, or within it.
    writeFile(home.path() / "elsewhere/cli.js");
    fs::remove(a / "computer-harness/dist/cli.js");
    fs::create_symlink(home.path() / "elsewhere/cli.js", a / "computer-harness/dist/cli.js");
    EXPECT_FALSE(usable(a));
    fs::remove(a / "computer-harness/dist/cli.js");
    writeFile(a / "computer-harness/dist/real-cli.js");
    fs::create_symlink("real-cli.js", a / "computer-harness/dist/cli.js");
    EXPECT_TRUE(usable(a));

    // The qvt entry must exist, though its real path is not checked.
    fs::remove(a / "computer-harness/qvt/lib/bin.js");
    EXPECT_FALSE(usable(a));
    fs::create_symlink(home.path() / "elsewhere/cli.js", a / "computer-harness/qvt/lib/bin.js");
    EXPECT_TRUE(usable(a));

    // The version folder itself a link out of "versions".
    const fs::path outside = home.path() / "outside-version";
    fs::rename(a, outside);
    fs::create_directory_symlink(outside, a);
    EXPECT_FALSE(usable(a));
}

TEST_F(InstalledRuntime, TheTerminalClientAndBrowserHostEntriesMustLieInsideTheVersion) {
    const fs::path a = version("a");
    activate("versions/a");
    const auto resolved = ExecAgentLauncher::resolveInstalledRuntime(root);
    ASSERT_TRUE(resolved);
    // Usable for the runtime without the terminal client.
    EXPECT_FALSE(ExecAgentLauncher::installedTuiIsUsable(resolved->first));
    writeFile(a / "computer-harness/dist/lumorra.js");
    EXPECT_TRUE(ExecAgentLauncher::installedTuiIsUsable(resolved->first));
    writeFile(home.path() / "host.js");
    fs::create_directories(a / "computer-harness/dist/browser-host");
    fs::create_symlink(home.path() / "host.js", a / "computer-harness/dist/browser-host/lumorra-browser-host.js");
    EXPECT_FALSE(ExecAgentLauncher::installedBrowserHostIsUsable(resolved->first));
}

// The app bundle and the supervisor's versioned runtime, laid out for real.
class BridgeRuntimes : public ::testing::Test {
protected:
    fs::path bundleRuntime(const fs::path& app) {
        const fs::path runtime = app / "Contents/Resources/AgentBridgeRuntime";
        writeFile(runtime / "bin/node", true);
        writeFile(runtime / "cc-bridge/dist/cli.js");
        writeFile(app / "Contents/MacOS/Lumorra", true);
        return runtime;
    }

    lumorra::testing::TemporaryHome home;
    fs::path supervisorRoot = home.path() / "Library/Application Support/Lumorra/AgentBridge";
};

TEST_F(BridgeRuntimes, ASupervisorRunsTheVersionItsCurrentLinkNames) {
    const fs::path v = supervisorRoot / "versions/v1";
    writeFile(v / "bin/node", true);
    writeFile(v / "desktop-bridge/dist/main.js");
    fs::create_symlink("versions/v1", supervisorRoot / "current");
    const auto claude = BridgeExecAgent::supervisor(credentialEngine(AgentEngine::claude));
    const auto launch = ExecAgentLauncher::bridgeRuntime(claude, home.path(), std::nullopt);
    ASSERT_TRUE(launch);
    EXPECT_EQ(*launch, (BridgeRuntimeLaunch{fs::canonical(v / "bin/node"), fs::canonical(v / "desktop-bridge/dist/main.js"),
                                            std::nullopt, fs::canonical(v)}));

    // A node linked out of the version resolves to nothing.
    writeFile(home.path() / "node", true);
    fs::remove(v / "bin/node");
    fs::create_symlink(home.path() / "node", v / "bin/node");
    EXPECT_EQ(ExecAgentLauncher::bridgeRuntime(claude, home.path(), std::nullopt), std::nullopt);
    // And so do link texts of another form.
    for (const char* text : {"v1", "versions/", "versions/..", "/abs/versions/v1"}) {
        fs::remove(supervisorRoot / "current");
        fs::create_symlink(text, supervisorRoot / "current");
        EXPECT_EQ(ExecAgentLauncher::versionedRuntime(supervisorRoot, "desktop-bridge/dist/main.js"), std::nullopt) << text;
    }
}

TEST_F(BridgeRuntimes, APerEngineBridgeRunsTheBundlesRuntimeWithAPathPrefix) {
    const fs::path app = home.path() / "Lumorra.app";
    const fs::path runtime = bundleRuntime(app);
    const auto launch = ExecAgentLauncher::bridgeRuntime(BridgeExecAgent::kimi(), home.path(), app / "Contents/MacOS/Lumorra");
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->node, fs::canonical(runtime / "bin/node"));
    EXPECT_EQ(launch->entry, fs::canonical(runtime / "cc-bridge/dist/cli.js"));
    EXPECT_EQ(launch->pathPrefix, fs::path(fs::canonical(runtime).string() + "/bin"));
    EXPECT_EQ(launch->versionDirectory, std::nullopt);

    // An executable copied out of its bundle, a relative one, or none.
    fs::create_directories(home.path() / "copy/bin");
    fs::copy_file(app / "Contents/MacOS/Lumorra", home.path() / "copy/bin/Lumorra");
    EXPECT_EQ(ExecAgentLauncher::bridgeRuntime(BridgeExecAgent::kimi(), home.path(), home.path() / "copy/bin/Lumorra"),
              std::nullopt);
    EXPECT_EQ(ExecAgentLauncher::bridgeRuntime(BridgeExecAgent::kimi(), home.path(), fs::path("Lumorra.app/Contents/MacOS/Lumorra")),
              std::nullopt);
    EXPECT_EQ(ExecAgentLauncher::bridgeRuntime(BridgeExecAgent::kimi(), home.path(), std::nullopt), std::nullopt);
    // The runtime folder a link out of the bundle.
    const fs::path moved = home.path() / "moved-runtime";
    fs::rename(runtime, moved);
    fs::create_directory_symlink(moved, runtime);
    EXPECT_EQ(ExecAgentLauncher::bridgeRuntime(BridgeExecAgent::kimi(), home.path(), app / "Contents/MacOS/Lumorra"),
              std::nullopt);
}

}  // namespace
}  // namespace lumorra::mackit
