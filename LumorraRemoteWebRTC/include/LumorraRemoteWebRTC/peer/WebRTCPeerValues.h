#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::webrtc {

// One data channel as the peer asks the engine to open it; no `maximumRetransmits` means fully reliable.
// The value must fit a signed 32-bit integer.
struct WebRTCDataChannelPolicy {
    std::string label;
    bool ordered = true;
    std::optional<std::int64_t> maximumRetransmits;

    bool operator==(const WebRTCDataChannelPolicy&) const = default;
};

// The direction of a media transceiver, video or audio.
enum class WebRTCVideoDirection { sendOnly, receiveOnly };

// Why the security handshake of a connection failed.
enum class WebRTCSecurityFailure { fingerprintMismatch, dtlsFailure };

// What the peer did with an ICE-restart request or a direct-connection retry.
enum class WebRTCIceRestartRequestOutcome { restarted, reoffered, ignored };

// The raw texts ("sendOnly", "fingerprint_mismatch", "restarted", ...); any other text gives nullopt.
std::string_view toWireText(WebRTCVideoDirection direction) noexcept;
std::string_view toWireText(WebRTCSecurityFailure failure) noexcept;
std::string_view toWireText(WebRTCIceRestartRequestOutcome outcome) noexcept;
std::optional<WebRTCVideoDirection> webRTCVideoDirectionFromWireText(std::string_view text) noexcept;
std::optional<WebRTCSecurityFailure> webRTCSecurityFailureFromWireText(std::string_view text) noexcept;
std::optional<WebRTCIceRestartRequestOutcome> webRTCIceRestartRequestOutcomeFromWireText(
    std::string_view text) noexcept;

}  // namespace lumorra::webrtc
