#include "LumorraMacKit/bridges/ManagedRpcBridgeLaunchAgent.h"

#include <stdexcept>

namespace lumorra::mackit {

KimiBridgeLaunchAgent::Record ManagedRpcBridgeLaunchAgent::kimiRecord(Record record) {
    if (record.engine != AgentEngine::pi)
        throw std::invalid_argument("no managed RPC bridge for " + std::string(rawValue(record.engine)));
    KimiBridgeLaunchAgent::Record kimi;
    kimi.engine = record.engine;
    kimi.releaseAdmission = true;  // only kimi has the switch
    static_cast<ExecAgentJobRecord&>(kimi) = std::move(static_cast<ExecAgentJobRecord&>(record));
    return kimi;
}

ManagedRpcBridgeLaunchAgent::ManagedRpcBridgeLaunchAgent(Record record) : agent_(kimiRecord(std::move(record))) {}

}  // namespace lumorra::mackit
