#pragma once

// Bytes carried in JSON as standard Base64 text with padding.

#include "LumorraCore/json/JsonReader.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace lumorra::protocol::detail {

// A required member holding Base64 text; text that is not strict Base64 is the reader's dataCorrupted.
std::vector<std::uint8_t> requiredBase64(const core::JsonReader& reader, std::string_view key);

}  // namespace lumorra::protocol::detail
