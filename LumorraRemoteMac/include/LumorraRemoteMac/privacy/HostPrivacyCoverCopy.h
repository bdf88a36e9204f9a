#pragma once

#include "LumorraRemoteMac/privacy/HostPrivacyHotkey.h"
#include "LumorraRemoteProtocol/text/RemoteChineseFlag.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// The hint shown on every privacy cover. Callers pass the app's language as stored under
// `LumorraLocale::preferenceKey` in the standard user defaults (none when absent) and the system's
// preferred languages.
struct HostPrivacyCoverCopy {
    // The app's language if supported, else the first supported system language, else "en".
    static std::string_view currentLocale(std::optional<std::string_view> appLanguage,
                                          const std::vector<std::string>& systemLanguages);
    // "Remote session · Privacy screen on · Press <shortcut> to release" in that locale.
    static std::string hint(const HostPrivacyHotkey& hotkey, std::string_view locale);
    // The same in Simplified Chinese or English.
    static std::string hint(const HostPrivacyHotkey& hotkey, protocol::RemoteChineseFlag chinese);
    // Whether `currentLocale` is "zh-Hans".
    static bool prefersChinese(std::optional<std::string_view> appLanguage,
                               const std::vector<std::string>& systemLanguages);
};

}  // namespace lumorra::host
