#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lumorra::mackit {

// Which local agent a tunnel exposes: the gateway CLI with its relay plugin, or the Hermes bridge.
enum class TunnelAgentMode { varnicle, hermes };

inline constexpr std::array<TunnelAgentMode, 2> kAllTunnelAgentModes{TunnelAgentMode::varnicle, TunnelAgentMode::hermes};

std::string_view rawValue(TunnelAgentMode mode) noexcept;
// Exact and case-sensitive.
std::optional<TunnelAgentMode> tunnelAgentMode(std::string_view rawValue) noexcept;

}  // namespace lumorra::mackit
