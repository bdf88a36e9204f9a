#pragma once

#include <string_view>

// The feature texts by which a controller says how it can show the host's cursor.
namespace lumorra::protocol::RemoteCursorCapability {

// It draws the cursor from cursor messages.
inline constexpr std::string_view localV1 = "cursor.local.v1";
// It wants the cursor drawn into the video.
inline constexpr std::string_view videoV1 = "cursor.video.v1";
// It draws the cursor from cursor messages, whatever else it lists.
inline constexpr std::string_view spriteV1 = "cursor.sprite.v1";

}  // namespace lumorra::protocol::RemoteCursorCapability
