/*
 * Pins the configuration and launch agent paths that AgentBridgeFileLayout builds from a home
 * folder, for four of the engines.
 */
#include "LumorraMacKit/engines/AgentBridgeFileLayout.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

TEST(AgentBridgeFileLayoutTest, ConfigAndLauncherFilesAreNamedByTheEnginesStem) {
    const AgentBridgeFileLayout layout{"/home/user"};
    const struct {
        AgentEngine engine;
        std::string config;
        std::string launcher;
    } cases[] = {
        {AgentEngine::claude, "/home/user/.lumorra/cc-bridge.json", "/home/user/Library/LaunchAgents/ai.lumorra.cc-bridge.plist"},
        {AgentEngine::codex, "/home/user/.lumorra/codex-bridge.json",
         "/home/user/Library/LaunchAgents/ai.lumorra.codex-bridge.plist"},
        {AgentEngine::antigravity, "/home/user/.lumorra/antigravity-bridge.json",
         "/home/user/Library/LaunchAgents/ai.lumorra.antigravity-bridge.plist"},
        {AgentEngine::pi, "/home/user/.lumorra/pi-bridge.json", "/home/user/Library/LaunchAgents/ai.lumorra.pi-bridge.plist"},
    };
    // Both paths must share one stem per engine. It is not always the engine's name: claude uses
    // `cc`, giving cc-bridge.json and ai.lumorra.cc-bridge.plist, so deriving the stem from the
    // enum name would point at other files.
    for (const auto& c : cases) {
        EXPECT_EQ(layout.configURL(c.engine), c.config);
        EXPECT_EQ(layout.launcherURL(c.engine), c.launcher);
    }
}

}  // namespace
}  // namespace lumorra::mackit
