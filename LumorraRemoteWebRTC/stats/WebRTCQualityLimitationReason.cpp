/*
 * Converts quality limitation reasons to and from their text by position in one table.
 */
#include "LumorraRemoteWebRTC/stats/WebRTCQualityLimitationReason.h"

#include <array>

namespace lumorra::webrtc {

namespace {

// The order must match the enumerators' values, since both directions cast between index and
// enumerator: "bandwidth" is value 2.
constexpr std::array<std::string_view, 5> kTexts{"none", "cpu", "bandwidth", "other", "unknown"};

}  // namespace

std::string_view toRawText(WebRTCQualityLimitationReason reason) noexcept {
    return kTexts[static_cast<std::size_t>(reason)];
}

// Exact, case-sensitive match.
std::optional<WebRTCQualityLimitationReason> webRTCQualityLimitationReasonFromRawText(std::string_view text) noexcept {
    for (std::size_t index = 0; index < kTexts.size(); ++index) {
        if (kTexts[index] == text) return static_cast<WebRTCQualityLimitationReason>(index);
    }
    return std::nullopt;
}

}  // namespace lumorra::webrtc
