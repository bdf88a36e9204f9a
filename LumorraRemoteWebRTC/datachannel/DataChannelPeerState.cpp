/*
 * Maps peer states to their wire texts and back through one table, so both directions agree.
 */
#include "LumorraRemoteWebRTC/datachannel/DataChannelPeerState.h"

#include <array>
#include <utility>

namespace lumorra::webrtc {

namespace {

constexpr std::array<std::pair<DataChannelPeerState, std::string_view>, 6> kTexts{{
    {DataChannelPeerState::newState, "new"},
    {DataChannelPeerState::connecting, "connecting"},
    {DataChannelPeerState::connected, "connected"},
    {DataChannelPeerState::disconnected, "disconnected"},
    {DataChannelPeerState::failed, "failed"},
    {DataChannelPeerState::closed, "closed"},
}};

}  // namespace

std::string_view toWireText(DataChannelPeerState state) noexcept {
    for (const auto& [value, text] : kTexts) {
        if (value == state) return text;
    }
    // Reached only by a value that the table lacks.
    return "new";
}

// The match is exact and case-sensitive: "failed" gives the failed state, while "Failed" gives
// nullopt.
std::optional<DataChannelPeerState> dataChannelPeerStateFromWireText(std::string_view text) noexcept {
    for (const auto& [value, wire] : kTexts) {
        if (wire == text) return value;
    }
    return std::nullopt;
}

}  // namespace lumorra::webrtc
