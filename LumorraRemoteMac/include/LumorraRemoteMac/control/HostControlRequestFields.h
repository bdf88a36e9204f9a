#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>

namespace lumorra::host {

// The value under `key` of a request object, or null when it has none.
const nlohmann::json* requestMember(const nlohmann::json& object, const char* key);
// Text of 1 to `most` user-perceived characters.
bool isBoundedText(const nlohmann::json& value, std::size_t most);

}  // namespace lumorra::host
