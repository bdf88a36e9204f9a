#pragma once

#include <optional>
#include <string_view>

namespace lumorra::network {

// The path class of a peer session: inside one local network, directly across the internet, over the
// user's overlay network, or through a TURN relay.
enum class NetworkPath { lan, direct, tailnet, turn };

// "lan", "direct", "tailnet", "turn".
std::string_view wireText(NetworkPath path) noexcept;
// Exact, case-sensitive match; nullopt for any other text.
std::optional<NetworkPath> networkPathFromWire(std::string_view text) noexcept;

}  // namespace lumorra::network
