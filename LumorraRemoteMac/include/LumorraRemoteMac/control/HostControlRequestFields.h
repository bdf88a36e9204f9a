#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::host {

// The value under `key` of a request object, or null when it has none.
const nlohmann::json* requestMember(const nlohmann::json& object, const char* key);
// Text of 1 to `most` user-perceived characters.
bool isBoundedText(const nlohmann::json& value, std::size_t most);
// A JSON integer (not a number with a fraction part), saturated to the 64-bit range; none for a missing
// value or another type.
std::optional<std::int64_t> requestInteger(const nlohmann::json* value);
// The text of a present string value; none otherwise.
std::optional<std::string> requestText(const nlohmann::json* value);

}  // namespace lumorra::host
