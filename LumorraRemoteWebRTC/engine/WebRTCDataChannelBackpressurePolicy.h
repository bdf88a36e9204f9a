#pragma once

#include <cstdint>
#include <string_view>

namespace lumorra::webrtc {

enum class WebRTCDataChannelSendDecision { send, drop, backpressure };

// Who may queue how much on the session's channels: bulk channels yield to queued input, pointer motion
// and agent-context updates are dropped rather than queued behind older ones. Every limit is exclusive.
struct WebRTCDataChannelBackpressurePolicy {
    WebRTCDataChannelBackpressurePolicy() = delete;

    static constexpr std::uint64_t bulkLimit = 262'144;       // "file", "wallpaper-v1" and any other label
    static constexpr std::uint64_t clipboardLimit = 131'072;  // "clipboard"
    static constexpr std::uint64_t motionLimit = 65'536;      // "motion"

    static WebRTCDataChannelSendDecision decision(std::string_view channel, std::uint64_t bufferedAmount,
                                                  bool inputBuffered) noexcept;
};

}  // namespace lumorra::webrtc
