#include "LumorraRemoteMac/privacy/HostPrivacyPreferenceStore.h"

#include <string>

namespace lumorra::host {

HostPrivacyPreferenceStore::HostPrivacyPreferenceStore(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

HostPrivacyHotkey HostPrivacyPreferenceStore::releaseHotkey() const {
    const std::optional<platform::UserDefaults::Bytes> data = defaults_->data(std::string(hotkeyKey));
    if (!data) return HostPrivacyHotkey::defaultRelease();
    const std::optional<HostPrivacyHotkey> stored =
        HostPrivacyHotkey::decode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!stored || !stored->isAcceptable()) return HostPrivacyHotkey::defaultRelease();
    return *stored;
}

void HostPrivacyPreferenceStore::setReleaseHotkey(std::optional<HostPrivacyHotkey> hotkey) {
    if (!hotkey || *hotkey == HostPrivacyHotkey::defaultRelease()) {
        defaults_->remove(std::string(hotkeyKey));
        return;
    }
    const std::string json = hotkey->encoded();
    defaults_->setData(std::string(hotkeyKey),
                       std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

}  // namespace lumorra::host
