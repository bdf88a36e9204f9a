#pragma once

#include "LumorraRemoteProtocol/text/LumorraStringCatalog.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// The texts that tell whether a computer can be reached and controlled remotely, in the nine
// supported languages. No text has placeholders.
class RemoteL10n {
public:
    // In catalogue order (not alphabetical); the raw value is the case name.
    enum class Key {
        discoveryNeedsPermission,
        discoveryPreparing,
        discoveryRestartRequired,
        inputAccessibilityRevoked,
        inputCaptureUnavailable,
        inputConnectionNotReady,
        inputInjectionFailed,
        inputUnavailable,
        inputWindowsDesktopUnavailable,
        setupAccessibility,
        setupOpenMac,
        setupOutstanding,
        setupScreenRecording,
        setupUnknown,
        setupUpdatesAutomatically,
        setupWindows,
        statusOfflineDetail,
        statusOfflineTitle,
        statusOnlineDetail,
        statusOnlineTitle,
        statusReadyDetail,
        statusUnreachableDetail,
        ready,
        remoteStatusOffline,
        remoteStatusPermission,
        remoteStatusPermissionDetail,
        remoteStatusPreparing,
        remoteStatusPreparingDetail,
        remoteStatusRestart,
        remoteStatusRestartDetail,
        remoteStatusUnknown,
        remoteStatusUnknownDetail,
    };
    static constexpr std::size_t keyCount = 32;

    static std::string_view rawValue(Key key) noexcept;
    // Exact, case-sensitive.
    static std::optional<Key> key(std::string_view rawValue) noexcept;

    static const LumorraStringCatalog& textCatalog();

    // `locale` is a tag (normally `LumorraLocale::resolve`'s) or `LumorraLocale::legacyLanguage(chinese)`.
    static std::string text(Key key, std::string_view locale);
    static std::vector<std::string> texts(std::span<const Key> keys, std::string_view locale);
};

}  // namespace lumorra::protocol
