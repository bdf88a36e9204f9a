#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace lumorra::platform {

// The job dictionary launchd keeps for a label of this user's domain: "Label", "Program",
// "ProgramArguments", "EnvironmentVariables" and, while the job runs, "PID".
class LaunchdJobDictionary {
public:
    virtual ~LaunchdJobDictionary() = default;
    // The dictionary as a JSON object; none when the label is not loaded or launchd cannot be asked.
    virtual std::optional<nlohmann::json> copy(const std::string& label) = 0;
};

}  // namespace lumorra::platform
