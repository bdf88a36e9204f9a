#include "LumorraMacKit/bridgeservice/AgentBridgeRuntimeRetention.h"

#include <algorithm>
#include <set>

namespace lumorra::mackit {

std::vector<std::string> AgentBridgeRuntimeRetention::disposableVersionIDs(
    const std::vector<std::string>& existing, const std::string& live,
    const std::optional<std::string>& launchAgentReferenced, const std::vector<std::string>& engineReferenced) {
    std::set<std::string> keep(engineReferenced.begin(), engineReferenced.end());
    keep.insert(live);
    if (launchAgentReferenced) keep.insert(*launchAgentReferenced);
    keep.erase("");
    std::vector<std::string> disposable;
    for (const std::string& name : existing) {
        if (!name.empty() && !name.starts_with(".") && !keep.contains(name)) disposable.push_back(name);
    }
    std::sort(disposable.begin(), disposable.end());
    return disposable;
}

}  // namespace lumorra::mackit
