/*
 * Checks the paths that AgentBridgeServiceLayout derives from three roots: the home folder, the
 * application support folder and the bundled runtime. Configurations and legacy launch agents lie
 * under the home folder, and the bridge's own root lies under application support. The second test
 * checks how standard() fills those roots from the platform paths and the main bundle, with or
 * without a real bundle.
 */
#include "LumorraMacKit/engines/AgentBridgeServiceLayout.h"

#include "LumorraPlatform/testing/app/FixedMainBundle.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;

TEST(AgentBridgeServiceLayout, EveryEngineHasItsConfigurationAndLegacyLaunchAgent) {
    // The third root is not part of any path checked in this test.
    const AgentBridgeServiceLayout layout{"/home/u", "/home/u/Library/Application Support", "/r"};
    struct Case {
        AgentEngine engine;
        const char* config;
        // The launch agent's label without its ending; the loop adds .plist.
        const char* label;
    };
    // Every stem is the engine's name except claude's, which is `cc`. The configuration and the
    // label are written out separately, so a change to either one shows up.
    for (const Case& c : std::vector<Case>{{AgentEngine::claude, ".lumorra/cc-bridge.json", "ai.lumorra.cc-bridge"},
                                           {AgentEngine::codex, ".lumorra/codex-bridge.json", "ai.lumorra.codex-bridge"},
                                           {AgentEngine::cursor, ".lumorra/cursor-bridge.json", "ai.lumorra.cursor-bridge"},
                                           {AgentEngine::grok, ".lumorra/grok-bridge.json", "ai.lumorra.grok-bridge"},
                                           {AgentEngine::kimi, ".lumorra/kimi-bridge.json", "ai.lumorra.kimi-bridge"},
                                           {AgentEngine::opencode, ".lumorra/opencode-bridge.json", "ai.lumorra.opencode-bridge"},
                                           {AgentEngine::antigravity, ".lumorra/antigravity-bridge.json",
                                            "ai.lumorra.antigravity-bridge"},
                                           {AgentEngine::qvt, ".lumorra/qvt-bridge.json", "ai.lumorra.qvt-bridge"},
                                           {AgentEngine::pi, ".lumorra/pi-bridge.json", "ai.lumorra.pi-bridge"}}) {
        SCOPED_TRACE(rawValue(c.engine));
        EXPECT_EQ(layout.config(c.engine), fs::path("/home/u") / c.config);
        // The folder is Library/LaunchAgents in the home folder, not a folder in the application
        // support root.
        EXPECT_EQ(layout.legacyLaunchAgent(c.engine),
                  fs::path("/home/u/Library/LaunchAgents") / (std::string(c.label) + ".plist"));
    }
    EXPECT_EQ(layout.root(), "/home/u/Library/Application Support/Lumorra/AgentBridge");
}

TEST(AgentBridgeServiceLayout, TheStandardRootsComeFromThePathsAndTheBundle) {
    // Only the first of these paths appears in the expected layout; application support is derived
    // from it as /home/u/Library/Application Support.
    const platform::PlatformPaths paths("/home/u", "/shared", "/tmp");
    const lumorra::testing::FixedMainBundle bundle({}, fs::path("/Applications/Lumorra.app"));
    // The runtime is looked for inside the bundle, under Contents/Resources.
    EXPECT_EQ(AgentBridgeServiceLayout::standard(paths, bundle),
              (AgentBridgeServiceLayout{"/home/u", "/home/u/Library/Application Support",
                                        "/Applications/Lumorra.app/Contents/Resources/AgentBridgeRuntime"}));
    // Outside a bundle the runtime is a path where none can be found.
    EXPECT_EQ(AgentBridgeServiceLayout::standard(paths, lumorra::testing::FixedMainBundle()).bundledRuntime,
              "/nonexistent/AgentBridgeRuntime");
    // bundleRuntime() says openly that there is no bundle, while standard() puts a path in its
    // place, so a caller that must tell the two apart has to ask here.
    EXPECT_EQ(AgentBridgeServiceLayout::bundleRuntime(lumorra::testing::FixedMainBundle()), std::nullopt);
}

}  // namespace
}  // namespace lumorra::mackit
