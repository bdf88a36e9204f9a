#include "LumorraRemoteProtocol/wire/RemoteTargetPlatform.h"

#include "LumorraRemoteProtocol/text/RemoteL10n.h"

#include "LumorraRemoteProtocol/text/TextCase.h"

#include "LumorraCore/text/Text.h"

namespace lumorra::protocol {

using Key = RemoteL10n::Key;

RemoteTargetPlatform remoteTargetPlatform(const std::optional<std::string_view>& text) {
    if (!text) return RemoteTargetPlatform::unknown;
    const std::string name = detail::lowercased(core::trimmedWhiteSpaceByCodePoint(*text));
    if (name == "macos") return RemoteTargetPlatform::macOS;
    if (name == "windows") return RemoteTargetPlatform::windows;
    if (name == "linux") return RemoteTargetPlatform::linux;
    return RemoteTargetPlatform::unknown;
}

std::string setupGuidance(RemoteTargetPlatform platform, std::string_view locale) {
    switch (platform) {
    case RemoteTargetPlatform::macOS: return RemoteL10n::text(Key::remoteStatusPermissionDetail, locale);
    case RemoteTargetPlatform::windows: return RemoteL10n::text(Key::setupWindows, locale);
    case RemoteTargetPlatform::linux:
    case RemoteTargetPlatform::unknown: break;
    }
    return RemoteL10n::text(Key::setupUnknown, locale);
}

std::string inputUnavailable(RemoteTargetPlatform platform, const std::optional<std::string>& reason,
                             std::string_view locale) {
    Key key = Key::inputUnavailable;
    if (!reason) {
        key = Key::inputUnavailable;
    } else if (*reason == "accessibility_revoked" && platform == RemoteTargetPlatform::macOS) {
        key = Key::inputAccessibilityRevoked;
    } else if (*reason == "input_desktop_unavailable" && platform == RemoteTargetPlatform::windows) {
        key = Key::inputWindowsDesktopUnavailable;
    } else if (*reason == "capture_unavailable") {
        key = Key::inputCaptureUnavailable;
    } else if (*reason == "input_gate" || *reason == "channel_closed" || *reason == "peer_lost") {
        key = Key::inputConnectionNotReady;
    } else if (*reason == "injection_failed") {
        key = Key::inputInjectionFailed;
    }
    return RemoteL10n::text(key, locale);
}

}  // namespace lumorra::protocol
