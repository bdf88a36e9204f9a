#include "LumorraMacKit/engines/BridgeExecAgent.h"

#include "LumorraMacKit/engines/AgentEngine.h"

#include <array>

namespace lumorra::mackit {

namespace {

BridgeExecAgent ownJob(AgentEngine engine) {
    return {credentialEngine(engine), std::string(rawValue(engine)) + "-bridge", legacyServiceLabel(engine)};
}

// In the order forEngine compares them.
const std::array<BridgeExecAgent, 6>& ownJobs() {
    static const std::array<BridgeExecAgent, 6> jobs = {
        ownJob(AgentEngine::grok),     ownJob(AgentEngine::kimi),     ownJob(AgentEngine::qvt),
        ownJob(AgentEngine::antigravity), ownJob(AgentEngine::opencode), ownJob(AgentEngine::pi),
    };
    return jobs;
}

}  // namespace

BridgeExecAgent BridgeExecAgent::grok() { return ownJob(AgentEngine::grok); }
BridgeExecAgent BridgeExecAgent::kimi() { return ownJob(AgentEngine::kimi); }
BridgeExecAgent BridgeExecAgent::opencode() { return ownJob(AgentEngine::opencode); }
BridgeExecAgent BridgeExecAgent::antigravity() { return ownJob(AgentEngine::antigravity); }
BridgeExecAgent BridgeExecAgent::qvt() { return ownJob(AgentEngine::qvt); }
BridgeExecAgent BridgeExecAgent::pi() { return ownJob(AgentEngine::pi); }

BridgeExecAgent BridgeExecAgent::supervisor(const BridgeCredentialEngine& engine) {
    return {engine, "bridge-supervisor-" + engine.id, "ai.lumorra.desktop-bridge." + engine.id};
}

BridgeExecAgent BridgeExecAgent::forEngine(const BridgeCredentialEngine& engine) {
    for (const BridgeExecAgent& job : ownJobs()) {
        if (job.engine == engine) return job;
    }
    return supervisor(engine);
}

const std::vector<BridgeExecAgent>& BridgeExecAgent::all() {
    static const std::vector<BridgeExecAgent> agents = {
        supervisor(credentialEngine(AgentEngine::claude)),
        supervisor(credentialEngine(AgentEngine::codex)),
        supervisor(credentialEngine(AgentEngine::cursor)),
        grok(), kimi(), qvt(), opencode(), antigravity(), pi(),
    };
    return agents;
}

bool BridgeExecAgent::isSupervisor() const {
    for (const BridgeExecAgent& job : ownJobs()) {
        if (job.engine == engine) return false;
    }
    return true;
}

}  // namespace lumorra::mackit
