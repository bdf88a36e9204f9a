#pragma once

#include <optional>
#include <string_view>

namespace lumorra::webrtc {

// The state of a data-channel engine's peer connection, in the order of the WebRTC states it mirrors.
// Wire texts "new", "connecting", "connected", "disconnected", "failed", "closed".
enum class DataChannelPeerState { newState, connecting, connected, disconnected, failed, closed };

std::string_view toWireText(DataChannelPeerState state) noexcept;
// None for any other text (case matters).
std::optional<DataChannelPeerState> dataChannelPeerStateFromWireText(std::string_view text) noexcept;

}  // namespace lumorra::webrtc
