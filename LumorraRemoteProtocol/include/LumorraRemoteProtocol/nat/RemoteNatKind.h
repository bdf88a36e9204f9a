#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace lumorra::protocol {

// The NAT classification of one side.
enum class RemoteNatKind { cone, linearSymmetric, randomSymmetric, unknown };

std::string_view toWireText(RemoteNatKind kind) noexcept;
std::optional<RemoteNatKind> remoteNatKindFromWireText(std::string_view text) noexcept;

// The bare text; any other text fails with the reader's dataCorrupted (it is not read as `unknown`).
nlohmann::json toJson(RemoteNatKind kind);
RemoteNatKind remoteNatKindFromJson(const core::JsonReader& reader);

}  // namespace lumorra::protocol
