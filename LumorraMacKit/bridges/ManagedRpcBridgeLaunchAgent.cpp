#include "LumorraMacKit/bridges/ManagedRpcBridgeLaunchAgent.h"

#include <stdexcept>

namespace lumorra::mackit {

KimiBridgeLaunchAgent::Record ManagedRpcBridgeLaunchAgent::kimiRecord(Record record) {
    if (record.engine != AgentEngine::pi)
        throw std::invalid_argument("no managed RPC bridge for " + std::string(rawValue(record.engine)));
    KimiBridgeLaunchAgent::Record kimi;
    kimi.engine = record.engine;
    kimi.releaseAdmission = true;  // only kimi has the switch
    kimi.homeDirectory = std::move(record.homeDirectory);
    kimi.executable = std::move(record.executable);
    kimi.credentials = std::move(record.credentials);
    kimi.launchctl = std::move(record.launchctl);
    kimi.launchctlPrint = std::move(record.launchctlPrint);
    kimi.uid = record.uid;
    kimi.ensureE2EStorageKey = std::move(record.ensureE2EStorageKey);
    return kimi;
}

ManagedRpcBridgeLaunchAgent::ManagedRpcBridgeLaunchAgent(Record record) : agent_(kimiRecord(std::move(record))) {}

}  // namespace lumorra::mackit
