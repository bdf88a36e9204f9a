#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {

// What a loaded launchd job is, as launchd and its running process report it.
struct AgentBridgeLaunchdServiceIdentity {
    std::string label;
    // The absolute path of the job's property list.
    std::string sourcePlist;
    std::string program;
    // The whole argument list, the first element included.
    std::vector<std::string> arguments;
    // The environment variables that matter to the bridge jobs.
    std::map<std::string, std::string> environment;
    // None when the job does not run.
    std::optional<std::int32_t> processID;

    bool operator==(const AgentBridgeLaunchdServiceIdentity&) const = default;
    // Equal in everything but the process id.
    bool sameJob(const AgentBridgeLaunchdServiceIdentity& other) const;

    // Keys named as the fields; "processID" left out when there is none.
    nlohmann::json toJson() const;
    // "processID" may be absent or null, the other five are required; anything else fails with
    // core::JsonReadError.
    static AgentBridgeLaunchdServiceIdentity fromJson(const nlohmann::json& json);
};

}  // namespace lumorra::mackit
