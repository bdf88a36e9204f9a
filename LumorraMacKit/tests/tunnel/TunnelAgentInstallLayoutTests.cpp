/*
 * Compares every path the layout derives from its home, application support and runtime roots with
 * the full expected text, then asks for the job's property list under two environment lookups. The
 * roots are plain strings, so the expected values can be spelled out and show which root each path
 * hangs from.
 */
#include "LumorraMacKit/tunnel/TunnelAgentInstallLayout.h"

#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;

TEST(TunnelAgentInstallLayout, EveryPathDerivesFromItsRoot) {
    const TunnelAgentInstallLayout layout{"/Users/u", "/Users/u/Library/Application Support", "/App/AgentBridgeRuntime"};
    const std::pair<fs::path, std::string> paths[] = {
        {layout.varniclePrefix(), "/Users/u/.varnicle"},
        {layout.varnicleConfiguration(), "/Users/u/.varnicle/varnicle.json"},
        {layout.varnicleExecutable(), "/Users/u/.varnicle/bin/varnicle"},
        {layout.pluginFolder(), "/App/AgentBridgeRuntime/varnicle-plugin"},
        {layout.runtimeManifest(), "/App/AgentBridgeRuntime/manifest.json"},
        {layout.hermesRoot(), "/Users/u/Library/Application Support/Lumorra/HermesBridge"},
        {layout.hermesConfiguration(), "/Users/u/.lumorra/hermes-bridge.json"},
        {TunnelAgentInstallLayout::cliInstallerScript("/tmp", "ABC"), "/tmp/lumorra-varnicle-ABC/install.sh"},
        {TunnelAgentInstallLayout::provisioningFile("/tmp", "ABC"), "/tmp/lumorra-varnicle-provision-ABC.json"},
    };
    for (const auto& [path, expected] : paths) EXPECT_EQ(path.string(), expected);

    // Answers for this one variable and no other, so a layout that looked under another name would
    // get nothing and return the LaunchAgents path, as the empty lookup further down does. With
    // the variable set, the property list moves under ~/.lumorra instead.
    const auto owned = [](std::string_view name) -> std::optional<std::string> {
        if (name == DesktopBridgeJobs::variable) return "1";
        return std::nullopt;
    };
    EXPECT_EQ(layout.hermesPropertyList(owned).string(),
              "/Users/u/.lumorra/desktop-bridge-jobs/ai.lumorra.hermes-bridge.plist");
    EXPECT_EQ(layout.hermesPropertyList([](std::string_view) { return std::optional<std::string>(); }).string(),
              "/Users/u/Library/LaunchAgents/ai.lumorra.hermes-bridge.plist");
}

}  // namespace
}  // namespace lumorra::mackit
