#pragma once

#include <optional>
#include <string_view>

namespace lumorra::webrtc {

// Why the sender limits its video, as the outbound stream's "qualityLimitationReason" names it.
enum class WebRTCQualityLimitationReason { none, cpu, bandwidth, other, unknown };

// "none", "cpu", "bandwidth", "other", "unknown".
std::string_view toRawText(WebRTCQualityLimitationReason reason) noexcept;
// Exactly one of the five texts; none for any other.
std::optional<WebRTCQualityLimitationReason> webRTCQualityLimitationReasonFromRawText(std::string_view text) noexcept;

}  // namespace lumorra::webrtc
