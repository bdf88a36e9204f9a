#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lumorra::protocol {

enum class RemoteVideoCodec { h264, h265 };

inline constexpr std::array<RemoteVideoCodec, 2> allRemoteVideoCodecs{RemoteVideoCodec::h264, RemoteVideoCodec::h265};

// "h264" / "h265", exactly.
std::string_view toWireText(RemoteVideoCodec codec) noexcept;
std::optional<RemoteVideoCodec> remoteVideoCodecFromWireText(std::string_view text) noexcept;

// "H264" / "H265", as written in session descriptions.
std::string_view sdpName(RemoteVideoCodec codec) noexcept;

// The codec a name from the WebRTC stack or a statistics report names: the last non-empty piece
// between "/" (the whole text when there is none), in any letter case, is "H264", "H265" or "HEVC".
std::optional<RemoteVideoCodec> remoteVideoCodecFromCodecName(std::string_view name);

}  // namespace lumorra::protocol
