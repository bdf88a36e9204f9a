#pragma once

#include <optional>
#include <string_view>

namespace lumorra::network {

// How a device key is held; its text goes into the stored record and the enrolment proof.
enum class NetworkKeyKind { secureEnclave, software };

// "secure_enclave", "software".
std::string_view wireText(NetworkKeyKind kind) noexcept;
// Exact match of a wire text; nullopt for anything else.
std::optional<NetworkKeyKind> networkKeyKindFromWire(std::string_view text) noexcept;

}  // namespace lumorra::network
