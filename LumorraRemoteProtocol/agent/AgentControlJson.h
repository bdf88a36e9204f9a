#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol::agentcontrol {

// A value of an enumeration read from its raw text; another text fails the read.
template <class T>
T readRaw(const core::JsonReader& reader, std::optional<T> (*fromText)(std::string_view) noexcept) {
    const std::string text = reader.read<std::string>();
    if (const auto value = fromText(text)) return *value;
    throw core::JsonReadError(core::JsonReadError::Kind::dataCorrupted, reader.codingPath(), "unknown value " + text);
}

}  // namespace lumorra::protocol::agentcontrol
