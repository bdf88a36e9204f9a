/*
 * Gives the two agent modes their text names and parses them back. Parsing compares with the same
 * names exactly, so "Hermes" with a capital yields no mode.
 */
#include "LumorraMacKit/tunnel/TunnelAgentMode.h"

namespace lumorra::mackit {

std::string_view rawValue(TunnelAgentMode mode) noexcept {
    switch (mode) {
        case TunnelAgentMode::varnicle: return "varnicle";
        case TunnelAgentMode::hermes: return "hermes";
    }
    return "";
}

std::optional<TunnelAgentMode> tunnelAgentMode(std::string_view text) noexcept {
    for (const TunnelAgentMode mode : kAllTunnelAgentModes) {
        if (rawValue(mode) == text) return mode;
    }
    return std::nullopt;
}

}  // namespace lumorra::mackit
