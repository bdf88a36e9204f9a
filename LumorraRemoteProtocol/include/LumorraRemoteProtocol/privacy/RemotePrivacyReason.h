#pragma once

#include <string_view>

// Why a privacy state differs from what was asked: the texts the host puts into its `reason`.
namespace lumorra::protocol::RemotePrivacyReason {

inline constexpr std::string_view releasedLocally = "released_locally";
inline constexpr std::string_view captureExclusionUnavailable = "capture_exclusion_unavailable";
inline constexpr std::string_view screenLocked = "screen_locked";
inline constexpr std::string_view displayUncovered = "display_uncovered";
inline constexpr std::string_view muteUnavailable = "mute_unavailable";
inline constexpr std::string_view lockOnEndUnconfirmed = "lock_on_end_unconfirmed";

}  // namespace lumorra::protocol::RemotePrivacyReason
