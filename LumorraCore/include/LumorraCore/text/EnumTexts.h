#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace lumorra::core {

// A fixed table of an enumeration's texts, read both ways.
template <class E, std::size_t N>
using EnumTexts = std::array<std::pair<E, std::string_view>, N>;

// The text of `value`; empty when the table lacks it.
template <class E, std::size_t N>
std::string_view textOf(const EnumTexts<E, N>& texts, E value) noexcept {
    for (const auto& [item, text] : texts)
        if (item == value) return text;
    return {};
}

// The value whose text is exactly `text`.
template <class E, std::size_t N>
std::optional<E> valueOf(const EnumTexts<E, N>& texts, std::string_view text) noexcept {
    for (const auto& [item, itemText] : texts)
        if (itemText == text) return item;
    return std::nullopt;
}

}  // namespace lumorra::core
