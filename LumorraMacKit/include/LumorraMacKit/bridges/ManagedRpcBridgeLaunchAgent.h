#pragma once

#include "LumorraMacKit/bridges/KimiBridgeLaunchAgent.h"

namespace lumorra::mackit {

// The pi bridge's job: the same launch agent as kimi's, without an admission switch.
class ManagedRpcBridgeLaunchAgent final : public BridgeLaunchAgentOperations {
public:
    struct Record : ExecAgentJobRecord {
        AgentEngine engine = AgentEngine::pi;
    };

    // Pi only; any other engine throws std::invalid_argument.
    explicit ManagedRpcBridgeLaunchAgent(Record record);

    Snapshot install(const std::string& token, const std::string& accountDeviceId,
                     const std::optional<std::string>& accountIdentifier) override {
        return agent_.install(token, accountDeviceId, accountIdentifier);
    }
    void rollback(const Snapshot& snapshot) override { agent_.rollback(snapshot); }
    void disconnect() override { agent_.disconnect(); }
    bool suspend(const std::string& accountIdentifier) override { return agent_.suspend(accountIdentifier); }
    bool resume(const std::string& accountIdentifier) override { return agent_.resume(accountIdentifier); }
    void restart() override { agent_.restart(); }

    const KimiBridgeLaunchAgent& job() const { return agent_; }

private:
    static KimiBridgeLaunchAgent::Record kimiRecord(Record record);

    KimiBridgeLaunchAgent agent_;
};

}  // namespace lumorra::mackit
