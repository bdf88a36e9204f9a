#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace lumorra::protocol {

// Which way a file task's items moved, seen from the host: toHost (a controller's upload), fromHost
// (a controller's download).
enum class RemoteFileHostDirection { toHost, fromHost };

std::string_view toWireText(RemoteFileHostDirection direction) noexcept;
std::optional<RemoteFileHostDirection> remoteFileHostDirectionFromWireText(std::string_view text) noexcept;

// The bare text; any other text fails with the reader's dataCorrupted.
nlohmann::json toJson(RemoteFileHostDirection direction);
RemoteFileHostDirection remoteFileHostDirectionFromJson(const core::JsonReader& reader);

}  // namespace lumorra::protocol
