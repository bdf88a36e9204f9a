#include "LumorraRemoteMac/agent/HostAgentTerminalBindings.h"

#include <algorithm>

namespace lumorra::host {

std::size_t HostAgentTerminalBindings::ScopeHash::operator()(const Scope& scope) const noexcept {
    std::size_t hash = std::hash<std::string>{}(scope.device);
    const auto mix = [&hash](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
    mix(std::hash<std::int32_t>{}(scope.applicationPID));
    mix(std::hash<double>{}(scope.applicationStartedAt));
    mix(std::hash<std::string>{}(scope.surface));
    return hash;
}

void HostAgentTerminalBindings::forget(const Scope& scope) {
    values.erase(scope);
    std::erase(order, scope);
}

std::optional<HostAgentTerminalBindings::Process> HostAgentTerminalBindings::resolve(const Scope& scope,
                                                                                   std::span<const Process> live) {
    const auto found = values.find(scope);
    if (found == values.end()) return std::nullopt;
    if (std::find(live.begin(), live.end(), found->second) != live.end()) return found->second;
    forget(scope);
    return std::nullopt;
}

void HostAgentTerminalBindings::bind(const Process& process, const Scope& scope) {
    std::vector<Scope> moved;
    for (const auto& [bound, boundProcess] : values) {
        if (bound.device == scope.device && bound.applicationPID == scope.applicationPID && boundProcess == process)
            moved.push_back(bound);
    }
    for (const auto& old : moved) forget(old);
    forget(scope);
    if (!order.empty() && order.size() >= capacity) {
        const Scope oldest = order.front();  // a copy: forget() erases from order
        forget(oldest);
    }
    values[scope] = process;
    order.push_back(scope);
}

}  // namespace lumorra::host
