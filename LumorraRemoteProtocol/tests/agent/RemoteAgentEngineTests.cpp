#include "LumorraRemoteProtocol/agent/RemoteAgentEngine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using Engine = RemoteAgentEngine;

TEST(RemoteAgentEngineIdentification, ApplicationsByExactBundleIdentifier) {
    EXPECT_EQ(remoteAgentEngineOfApplication("com.openai.codex"), Engine::codex);
    EXPECT_EQ(remoteAgentEngineOfApplication("com.todesktop.230313mzl4w4u92"), Engine::cursor);
    EXPECT_EQ(remoteAgentEngineOfApplication("com.varnicle.dorvane.mac"), Engine::computer);
    EXPECT_EQ(remoteAgentEngineOfApplication("com.openai.Codex"), std::nullopt);
    EXPECT_EQ(remoteAgentEngineOfApplication("com.openai.codex.helper"), std::nullopt);
    EXPECT_EQ(remoteAgentEngineOfApplication(""), std::nullopt);
}

TEST(RemoteAgentEngineIdentification, Commands) {
    const struct {
        std::string executable;
        std::optional<Engine> engine;
    } cases[] = {
        {"/Users/ann/.local/share/claude/versions/2.0.1", Engine::claude},
        {"/Users/ann/.local/share/claude/versions/beta", std::nullopt},
        {"/Users/ann/.local/share/claude/versions/2.0.1/bin/tool", std::nullopt},
        // A path that fails the version pattern still counts by its name.
        {"/opt/claude/versions/beta/claude", Engine::claude},
        {"/usr/local/lib/node_modules/@anthropic-ai/claude-code/cli.js", Engine::claude},
        {"/usr/local/lib/node_modules/@anthropic-ai/claude-code/bin/claude.js", Engine::claude},
        {"/usr/local/lib/node_modules/@openai/codex/bin/codex.js", Engine::codex},
        {"/usr/local/lib/node_modules/@openai/codex/bin/codex.mjs", std::nullopt},
        {"grok-0.1.2-macos-aarch64", Engine::grok},
        {"/Users/ann/.grok/bin/grok-10.20.30-macos-x86_64", Engine::grok},
        {"grok-0.1-macos-aarch64", std::nullopt},
        {"grok-0.1.2-linux-aarch64", std::nullopt},
        {"grok-0.1.2-macos-aarch64-old", std::nullopt},
        {"cursor-agent", Engine::cursor},
        {"/opt/homebrew/bin/codex", Engine::codex},
        {"/usr/local/bin/grok", Engine::grok},
        {"/usr/local/bin/claude/", Engine::claude},
        {"claude", Engine::claude},
        {"Claude", std::nullopt},
        {"claude-code", std::nullopt},
        {"/usr/local/bin/node", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(remoteAgentEngineOfCommand(c.executable), c.engine) << c.executable;
}

TEST(RemoteAgentEngineIdentification, ProcessesLookAtTheScriptOfNodeAndBun) {
    const std::string claudeScript = "/usr/local/lib/node_modules/@anthropic-ai/claude-code/cli.js";
    const struct {
        const char* name;
        std::string executable;
        std::vector<std::string> arguments;
        std::optional<Engine> engine;
    } cases[] = {
        {"node and the claude script", "/usr/local/bin/node", {"node", claudeScript}, Engine::claude},
        {"bun and the codex script", "/opt/bun/bin/bun", {"bun", "/x/@openai/codex/bin/codex.js", "exec"}, Engine::codex},
        {"an option before the script", "/usr/local/bin/node", {"node", "--inspect", claudeScript}, std::nullopt},
        {"node alone", "/usr/local/bin/node", {"node"}, std::nullopt},
        {"the script is argument 1, not the last", "/usr/local/bin/node", {"node", "/tmp/app.js", claudeScript}, std::nullopt},
        {"the executable wins", "/opt/homebrew/bin/codex", {"codex", claudeScript}, Engine::codex},
        {"another runtime", "/usr/bin/python3", {"python3", claudeScript}, std::nullopt},
        {"Node is not node", "/usr/local/bin/Node", {"Node", claudeScript}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(remoteAgentEngineOfProcess(c.executable, c.arguments), c.engine) << c.name;
}

}  // namespace
}  // namespace lumorra::protocol
