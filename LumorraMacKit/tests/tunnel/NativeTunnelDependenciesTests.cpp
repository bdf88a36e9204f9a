#include "tunnel/NativeTunnelDependencies.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/tunnel/TunnelAgentInstaller.h"
#include "LumorraPlatform/testing/app/FixedMainBundle.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/desktop/RecordingWorkspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;

struct NativeTunnelDependenciesTest : ::testing::Test {
    NativeTunnelDependencies::Surroundings surroundings(std::optional<fs::path> bundle = std::nullopt) {
        NativeTunnelDependencies::Surroundings s;
        s.main = runtime.main();
        s.blocking = runtime.blocking();
        s.home = home.path();
        s.userID = 501;
        s.bundle = std::make_shared<lumorra::testing::FixedMainBundle>(std::map<std::string, std::string, std::less<>>{},
                                                                       std::move(bundle));
        s.defaults = defaults;
        s.workspace = workspace;
        return s;
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::TemporaryHome home;
    std::shared_ptr<lumorra::testing::MemoryUserDefaults> defaults =
        std::make_shared<lumorra::testing::MemoryUserDefaults>();
    std::shared_ptr<lumorra::testing::RecordingWorkspace> workspace =
        std::make_shared<lumorra::testing::RecordingWorkspace>();
};

TEST_F(NativeTunnelDependenciesTest, LaysTheInstallerOutUnderTheHomeAndTheBundle) {
    const struct {
        std::optional<fs::path> bundle;
        fs::path runtimeFolder;
    } cases[] = {
        {std::nullopt, "/nonexistent/AgentBridgeRuntime"},
        {fs::path("/opt/Lumorra.app"), "/opt/Lumorra.app/Contents/Resources/AgentBridgeRuntime"},
    };
    for (const auto& c : cases) {
        const auto dependencies = NativeTunnelDependencies::production(surroundings(c.bundle));
        const auto installer = std::dynamic_pointer_cast<TunnelAgentInstaller>(dependencies.installer);
        ASSERT_NE(installer, nullptr);
        EXPECT_EQ(installer->layout(), (TunnelAgentInstallLayout{home.path(), home.path() / "Library/Application Support",
                                                                 c.runtimeFolder}));
        EXPECT_EQ(installer->userID(), 501u);
    }
}

TEST_F(NativeTunnelDependenciesTest, TheChosenGatewayProgramIsReadFromTheDefaults) {
    const auto read = NativeTunnelDependencies::selectedExecutableReader(defaults);
    EXPECT_EQ(read(), std::nullopt);
    defaults->setInteger(NativeTunnelDependencies::kVarnicleExecutableKey, 3);
    EXPECT_EQ(read(), std::nullopt);
    defaults->setString(NativeTunnelDependencies::kVarnicleExecutableKey, "/opt/bin/varnicle");
    EXPECT_EQ(read(), "/opt/bin/varnicle");
}

TEST_F(NativeTunnelDependenciesTest, OnlyAKeychainBuildReadsTheHermesSecrets) {
    const auto dependencies = NativeTunnelDependencies::production(surroundings());
    const auto& installer = dynamic_cast<const TunnelAgentInstaller&>(*dependencies.installer);
    EXPECT_EQ(NativeTunnelDependencies::hermesSecretsReader(installer, false), nullptr);
    EXPECT_NE(NativeTunnelDependencies::hermesSecretsReader(installer, true), nullptr);
}

TEST_F(NativeTunnelDependenciesTest, OpensThroughTheWorkspaceAndTestsExecutables) {
    const auto dependencies = NativeTunnelDependencies::production(surroundings());
    workspace->setTerminalApplication("/usr/bin/x-terminal-emulator");
    EXPECT_EQ(dependencies.terminal(), "file:///usr/bin/x-terminal-emulator");
    dependencies.open("http://127.0.0.1:11434");
    EXPECT_EQ(workspace->opened(), std::vector<std::string>{"http://127.0.0.1:11434"});

    const fs::path program = home.path() / "varnicle";
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(dependencies.isExecutable(program.string()));
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_TRUE(dependencies.isExecutable(program.string()));
    EXPECT_FALSE(dependencies.isExecutable(home.path().string()));
    EXPECT_FALSE(dependencies.isExecutable((home.path() / "absent").string()));
}

}  // namespace
}  // namespace lumorra::mackit
