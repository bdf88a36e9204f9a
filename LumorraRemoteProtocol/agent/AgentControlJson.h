#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumorra::protocol::agentcontrol {

// The raw text of an enumeration value in its table of (value, text) pairs.
template <class T, std::size_t N>
std::string_view textOf(const std::array<std::pair<T, std::string_view>, N>& table, T value) noexcept {
    for (const auto& [v, text] : table) {
        if (v == value) return text;
    }
    return {};
}

// The value whose raw text is `text`; nothing for another text.
template <class T, std::size_t N>
std::optional<T> valueOf(const std::array<std::pair<T, std::string_view>, N>& table, std::string_view text) noexcept {
    for (const auto& [v, raw] : table) {
        if (raw == text) return v;
    }
    return std::nullopt;
}

// A value of an enumeration read from its raw text; another text fails the read.
template <class T>
T readRaw(const core::JsonReader& reader, std::optional<T> (*fromText)(std::string_view) noexcept) {
    const std::string text = reader.read<std::string>();
    if (const auto value = fromText(text)) return *value;
    throw core::JsonReadError(core::JsonReadError::Kind::dataCorrupted, reader.codingPath(), "unknown value " + text);
}

}  // namespace lumorra::protocol::agentcontrol
