#include "LumorraMacKit/engines/AgentBridgeBindingPaths.h"
#include "LumorraMacKit/engines/AgentEngine.h"
#include "LumorraMacKit/origin/LumorraOriginPolicy.h"

#include "LumorraCore/json/JsonReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace lumorra::mackit {
namespace {

TEST(AgentEngine, RawValuesAreExactAndFilesUseTheStem) {
    for (const char* notAnEngine : {"Claude", "cc", "", "CODEX", "claude "}) {
        SCOPED_TRACE(notAnEngine);
        EXPECT_FALSE(agentEngineFromRawValue(notAnEngine));
        EXPECT_THROW(agentEngineFromJson(nlohmann::json(notAnEngine)), core::JsonReadError);
    }
    EXPECT_THROW(agentEngineFromJson(nlohmann::json(3)), core::JsonReadError);

    for (const AgentEngine engine : kAllAgentEngines) {
        SCOPED_TRACE(std::string(rawValue(engine)));
        EXPECT_EQ(agentEngineFromRawValue(rawValue(engine)), engine);
        EXPECT_EQ(agentEngineFromJson(agentEngineToJson(engine)), engine);
        EXPECT_EQ(credentialEngine(engine).id, rawValue(engine));
        EXPECT_EQ(credentialEngine(engine).configRelativePath, ".lumorra/" + std::string(fileStem(engine)) + "-bridge.json");
    }

    EXPECT_EQ(fileStem(AgentEngine::claude), "cc");
    EXPECT_EQ(legacyServiceLabel(AgentEngine::claude), "ai.lumorra.cc-bridge");
    EXPECT_EQ(legacyServiceLabel(AgentEngine::pi), "ai.lumorra.pi-bridge");
    EXPECT_EQ(credentialEngine(AgentEngine::claude).configRelativePath, ".lumorra/cc-bridge.json");
    EXPECT_EQ(AgentBridgeBindingPaths::disconnectMarker("/home/u", AgentEngine::claude),
              std::filesystem::path("/home/u/.lumorra/cc-explicitly-disconnected"));
    EXPECT_EQ(AgentBridgeBindingPaths::disconnectMarker("/home/u", AgentEngine::kimi),
              std::filesystem::path("/home/u/.lumorra/kimi-explicitly-disconnected"));
    EXPECT_EQ(agentEngineToJson(AgentEngine::claude), nlohmann::json("claude"));
}

TEST(AgentEngine, OnlyClaudeAndCursorHaveIdentityFilesAndOnlyClaudesIsTheCredentialSource) {
    for (const AgentEngine engine : kAllAgentEngines) {
        SCOPED_TRACE(std::string(rawValue(engine)));
        const auto record = credentialEngine(engine);
        if (engine == AgentEngine::claude) {
            EXPECT_EQ(record, (BridgeCredentialEngine{"claude", ".lumorra/cc-bridge.json", {".lumorra/cc-identity.json"}, true}));
        } else if (engine == AgentEngine::cursor) {
            EXPECT_EQ(record, (BridgeCredentialEngine{"cursor", ".lumorra/cursor-bridge.json",
                                                      {".lumorra/cursor-identity.json"}, false}));
        } else {
            EXPECT_TRUE(record.identityRelativePaths.empty());
            EXPECT_FALSE(record.identityIsCredentialSource);
        }
    }
}

TEST(AgentEngine, SupervisedEnginesInOrderAndRelayPaths) {
    std::vector<AgentEngine> supervised;
    for (const AgentEngine engine : kAllAgentEngines)
        if (usesSupervisor(engine)) supervised.push_back(engine);
    EXPECT_EQ(supervised, (std::vector{AgentEngine::claude, AgentEngine::codex, AgentEngine::cursor}));

    const std::pair<AgentEngine, const char*> paths[] = {
        {AgentEngine::claude, "/cc-bridge/connect"},
        {AgentEngine::codex, "/codex-bridge/connect"},
        {AgentEngine::cursor, "/api/v1/cursor-bridge/connect"},
        {AgentEngine::grok, "/grok-bridge/connect"},
        {AgentEngine::kimi, "/api/v1/kimi-bridge/connect"},
        {AgentEngine::opencode, "/api/v1/opencode-bridge/connect"},
        {AgentEngine::antigravity, "/api/v1/antigravity-bridge/connect"},
        {AgentEngine::qvt, "/api/v1/qvt-bridge/connect"},
        {AgentEngine::pi, "/api/v1/pi-bridge/connect"},
    };
    ASSERT_EQ(std::size(paths), kAllAgentEngines.size());
    for (const auto& [engine, path] : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(relayPath(engine), path);
        EXPECT_EQ(relayURL(engine), "wss://" + LumorraOriginPolicy::relayHost() + path);
    }
}

}  // namespace
}  // namespace lumorra::mackit
