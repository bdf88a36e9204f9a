#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace lumorra::protocol {

// What a receiver does when an incoming item's name is taken: replace the existing item, give the
// incoming one a numbered free name, or not write it.
enum class RemoteFileConflictStrategy { overwrite, keepBoth, skip };

std::string_view toWireText(RemoteFileConflictStrategy strategy) noexcept;
std::optional<RemoteFileConflictStrategy> remoteFileConflictStrategyFromWireText(std::string_view text) noexcept;

// The bare text; any other text fails with the reader's dataCorrupted.
nlohmann::json toJson(RemoteFileConflictStrategy strategy);
RemoteFileConflictStrategy remoteFileConflictStrategyFromJson(const core::JsonReader& reader);

}  // namespace lumorra::protocol
