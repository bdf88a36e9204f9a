#pragma once

#include <cstdint>
#include <optional>
#include <span>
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

struct VarnicleParsedConfig {
    VarnicleConfigSummary summary;
    // For the one local RPC check only: never copied into a summary or evidence.
    std::optional<std::string> gatewayToken;
    bool operator==(const VarnicleParsedConfig&) const = default;
};

namespace VarnicleConfigParser {
// None when the bytes are not strict JSON or not an object; keys missing or of the wrong type keep
// their defaults.
std::optional<VarnicleParsedConfig> parse(std::span<const std::uint8_t> bytes);
}  // namespace VarnicleConfigParser

}  // namespace lumorra::mackit
