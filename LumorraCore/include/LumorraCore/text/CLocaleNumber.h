#pragma once

#include <optional>
#include <string>

namespace lumorra::core {

// The whole text as one floating-point literal as the C library reads it in the C locale: decimal or
// hexadecimal, with exponent, the infinity and NaN words too ("+1" and "0x1p3" are numbers, unlike
// std::from_chars). Leading white space, which strtod would skip, and anything left over (an inner NUL
// included) give none.
std::optional<double> cLocaleNumber(const std::string& text);

}  // namespace lumorra::core
