#pragma once

// Small pieces shared by the JSON coding of the protocol's records.

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace lumorra::protocol::detail {

// Optional keys are written only when present; an empty text is present.
template <class T>
void putOptional(nlohmann::json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = *value;
}

// A required array whose elements are all read as T.
template <class T>
std::vector<T> requiredArray(const core::JsonReader& reader, std::string_view key) {
    std::vector<T> values;
    for (const core::JsonReader& element : reader.field(key).elements()) values.push_back(element.read<T>());
    return values;
}

}  // namespace lumorra::protocol::detail
