#pragma once

// One table per wire enumeration serves both directions and the JSON reading.

#include "LumorraCore/json/JsonReader.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumorra::protocol::detail {

template <class E, std::size_t N>
using WireTextTable = std::array<std::pair<E, std::string_view>, N>;

template <class E, std::size_t N>
constexpr std::string_view wireText(const WireTextTable<E, N>& table, E value) noexcept {
    for (const auto& [entry, text] : table)
        if (entry == value) return text;
    return {};
}

template <class E, std::size_t N>
constexpr std::optional<E> fromWireText(const WireTextTable<E, N>& table, std::string_view text) noexcept {
    for (const auto& [entry, name] : table)
        if (name == text) return entry;
    return std::nullopt;
}

// A JSON string that must be one of the table's texts; any other text is the reader's dataCorrupted.
template <class E, std::size_t N>
E readWireEnum(const core::JsonReader& reader, const WireTextTable<E, N>& table, std::string_view what) {
    const std::string text = reader.read<std::string>();
    if (auto value = fromWireText(table, text)) return *value;
    throw core::JsonReadError(core::JsonReadFault::dataCorrupted, reader.codingPath(),
                              "not " + std::string(what) + ": \"" + text + "\"");
}

}  // namespace lumorra::protocol::detail
