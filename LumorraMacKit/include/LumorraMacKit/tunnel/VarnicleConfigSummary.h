#pragma once

#include <optional>
#include <string>

namespace lumorra::mackit {

// What the gateway CLI's configuration says, without either of its secrets.
struct VarnicleConfigSummary {
    std::optional<int> gatewayPort;
    std::optional<int> pluginPort;
    bool relayConfigured = false;  // enabled, with a non-empty token
    bool gatewayTokenPresent = false;
    std::optional<std::string> subdomain;  // trimmed; none when empty
    bool operator==(const VarnicleConfigSummary&) const = default;
};

}  // namespace lumorra::mackit
