#pragma once

#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol {

// The operating system a remote computer runs; picks per-platform texts, keys and chords.
enum class RemoteTargetPlatform { macOS, windows, linux, unknown };

// Trimmed and lower-cased (full Unicode, root locale): "macos", "windows" and "linux" name their
// platform; anything else, and no text, is `unknown`.
RemoteTargetPlatform remoteTargetPlatform(const std::optional<std::string_view>& text);

// What to do on the computer to allow remote access.
std::string setupGuidance(RemoteTargetPlatform platform, std::string_view locale);

// The text for the reason of a "controlUnavailable" host message; a reason that belongs to another
// platform, or none at all, gives the general text.
std::string inputUnavailable(RemoteTargetPlatform platform, const std::optional<std::string>& reason,
                             std::string_view locale);

// The forms that only know whether the user reads Chinese. The parameter is a bool exactly, so a
// locale literal never lands here.
template <std::same_as<bool> Chinese>
std::string setupGuidance(RemoteTargetPlatform platform, Chinese chinese) {
    return setupGuidance(platform, LumorraLocale::legacyLanguage(chinese));
}
template <std::same_as<bool> Chinese>
std::string inputUnavailable(RemoteTargetPlatform platform, const std::optional<std::string>& reason, Chinese chinese) {
    return inputUnavailable(platform, reason, LumorraLocale::legacyLanguage(chinese));
}

}  // namespace lumorra::protocol
