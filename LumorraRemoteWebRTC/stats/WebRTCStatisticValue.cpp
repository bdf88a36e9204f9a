/*
 * Typed access to a statistic's value: each accessor answers only for its own type and never
 * converts, so the text "5" has no number.
 */
#include "LumorraRemoteWebRTC/stats/WebRTCStatisticValue.h"

#include <cmath>

namespace lumorra::webrtc {

// NaN and infinities count as absent, which lets callers compute without checking.
std::optional<double> WebRTCStatisticValue::number() const noexcept {
    const double* number = std::get_if<double>(&value);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return *number;
}

// The view points into this object and is valid only while the value lives unchanged.
std::optional<std::string_view> WebRTCStatisticValue::string() const noexcept {
    if (const std::string* text = std::get_if<std::string>(&value)) return std::string_view(*text);
    return std::nullopt;
}

std::optional<bool> WebRTCStatisticValue::boolean() const noexcept {
    if (const bool* flag = std::get_if<bool>(&value)) return *flag;
    return std::nullopt;
}

}  // namespace lumorra::webrtc
