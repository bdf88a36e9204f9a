/*
 * Picks the locale for the privacy cover and fills the catalog's "privacyRemoteHint" text with the
 * hotkey's display string. Both hint overloads end in the same lookup; the flag version first
 * turns its flag into a locale.
 */
#include "LumorraRemoteMac/privacy/HostPrivacyCoverCopy.h"

#include "LumorraRemoteMac/privacy/RemoteMacL10n.h"
#include "LumorraRemoteProtocol/text/LumorraLocale.h"

namespace lumorra::host {

std::string_view HostPrivacyCoverCopy::currentLocale(std::optional<std::string_view> appLanguage,
                                                     const std::vector<std::string>& systemLanguages) {
    return protocol::LumorraLocale::resolve(appLanguage, systemLanguages);
}

std::string HostPrivacyCoverCopy::hint(const HostPrivacyHotkey& hotkey, std::string_view locale) {
    return RemoteMacL10n::textCatalog().text("privacyRemoteHint", locale, {{"shortcut", hotkey.displayString()}});
}

std::string HostPrivacyCoverCopy::hint(const HostPrivacyHotkey& hotkey, protocol::RemoteChineseFlag chinese) {
    return hint(hotkey, protocol::LumorraLocale::legacyLanguage(chinese.value));
}

bool HostPrivacyCoverCopy::prefersChinese(std::optional<std::string_view> appLanguage,
                                          const std::vector<std::string>& systemLanguages) {
    // Exact comparison: any other resolved tag, including a different Chinese one, yields false.
    return currentLocale(appLanguage, systemLanguages) == "zh-Hans";
}

}  // namespace lumorra::host
