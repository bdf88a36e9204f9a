#pragma once

#include <optional>
#include <string_view>

namespace lumorra::network {

// The side of a peer session: the device that asked for it, or the one it was asked of.
enum class NetworkRole { source, target };

// "source", "target".
std::string_view wireText(NetworkRole role) noexcept;
// Exact match of a wire text; nullopt for anything else.
std::optional<NetworkRole> networkRoleFromWire(std::string_view text) noexcept;
// The other side.
NetworkRole opposite(NetworkRole role) noexcept;

}  // namespace lumorra::network
