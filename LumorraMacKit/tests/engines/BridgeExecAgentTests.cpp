#include "LumorraMacKit/engines/BridgeExecAgent.h"

#include "LumorraMacKit/engines/AgentEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

TEST(BridgeExecAgent, AllListsTheSupervisorsThenTheOwnJobsInOrder) {
    std::vector<std::string> names;
    std::vector<std::string> labels;
    std::vector<bool> supervisors;
    for (const BridgeExecAgent& agent : BridgeExecAgent::all()) {
        names.push_back(agent.name);
        labels.push_back(agent.label);
        supervisors.push_back(agent.isSupervisor());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"bridge-supervisor-claude", "bridge-supervisor-codex",
                                               "bridge-supervisor-cursor", "grok-bridge", "kimi-bridge", "qvt-bridge",
                                               "opencode-bridge", "antigravity-bridge", "pi-bridge"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"ai.lumorra.desktop-bridge.claude", "ai.lumorra.desktop-bridge.codex",
                                                "ai.lumorra.desktop-bridge.cursor", "ai.lumorra.grok-bridge",
                                                "ai.lumorra.kimi-bridge", "ai.lumorra.qvt-bridge",
                                                "ai.lumorra.opencode-bridge", "ai.lumorra.antigravity-bridge",
                                                "ai.lumorra.pi-bridge"}));
    EXPECT_EQ(supervisors, (std::vector<bool>{true, true, true, false, false, false, false, false, false}));
    EXPECT_EQ(BridgeExecAgent::all()[3], BridgeExecAgent::grok());
}

TEST(BridgeExecAgent, ForEngineMatchesTheWholeEngineRecord) {
    for (const AgentEngine engine : kAllAgentEngines) {
        SCOPED_TRACE(std::string(rawValue(engine)));
        const BridgeExecAgent agent = BridgeExecAgent::forEngine(credentialEngine(engine));
        EXPECT_EQ(agent.engine, credentialEngine(engine));
        EXPECT_EQ(agent.isSupervisor(), usesSupervisor(engine));
        if (usesSupervisor(engine)) {
            EXPECT_EQ(agent, BridgeExecAgent::supervisor(credentialEngine(engine)));
        } else {
            EXPECT_EQ(agent.name, std::string(rawValue(engine)) + "-bridge");
            EXPECT_EQ(agent.label, "ai.lumorra." + std::string(rawValue(engine)) + "-bridge");
        }
    }
    // An engine with the id of an own job but another record is supervised.
    BridgeCredentialEngine altered = credentialEngine(AgentEngine::qvt);
    altered.configRelativePath = ".lumorra/other.json";
    EXPECT_EQ(BridgeExecAgent::forEngine(altered).name, "bridge-supervisor-qvt");
    EXPECT_EQ(BridgeExecAgent::forEngine(altered).label, "ai.lumorra.desktop-bridge.qvt");
    // Only the engine decides, never the name.
    EXPECT_TRUE((BridgeExecAgent{credentialEngine(AgentEngine::claude), "grok-bridge", "ai.lumorra.grok-bridge"}.isSupervisor()));
}

}  // namespace
}  // namespace lumorra::mackit
