#pragma once

#include <charconv>
#include <optional>
#include <string_view>

// Decimal reads of the numbers in agent identifiers (process ids of surfaces, display numbers).
namespace lumorra::host::agent_numbers {

// The whole text as a decimal number of that type: no white space, no "+", no sign for an unsigned
// type; none when it does not fit.
template <class Number>
std::optional<Number> wholeNumber(std::string_view text) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || at != end) return std::nullopt;
    return value;
}

}  // namespace lumorra::host::agent_numbers
