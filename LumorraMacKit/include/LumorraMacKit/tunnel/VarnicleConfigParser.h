#pragma once

#include "LumorraMacKit/tunnel/VarnicleConfigSummary.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumorra::mackit {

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
