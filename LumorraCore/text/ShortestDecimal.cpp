/*
 * Writes a double with the fewest digits that read back as the same value, in fixed notation for
 * zero and for magnitudes from 1e-4 to below 2^53, otherwise with an exponent.
 */
#include "LumorraCore/text/ShortestDecimal.h"

#include <charconv>
#include <cmath>

namespace lumorra::core {

std::string shortestDecimal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const double magnitude = std::fabs(value);
    const bool exponent = magnitude != 0 && (magnitude >= 9007199254740992.0 || magnitude < 1e-4);
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, written.ptr);
    // Keeps whole numbers recognisable as floating point: 3 becomes "3.0", and negative zero
    // "-0.0".
    if (!exponent && text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace lumorra::core
