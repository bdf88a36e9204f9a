#include "LumorraRemoteMac/privacy/HostPrivacyPreferenceStore.h"

#include <span>
#include <string>

namespace lumorra::host {

namespace {

std::string_view textOf(const platform::UserDefaults::Bytes& data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

HostPrivacyPreferenceStore::HostPrivacyPreferenceStore(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

protocol::RemotePrivacySettings HostPrivacyPreferenceStore::rememberedSettings() const {
    const std::optional<std::string> text = defaults_->string(std::string(settingsKey));
    if (!text) return protocol::RemotePrivacySettings::off();
    return protocol::RemotePrivacySettings::decode(*text).value_or(protocol::RemotePrivacySettings::off());
}

void HostPrivacyPreferenceStore::remember(const protocol::RemotePrivacySettings& settings) {
    defaults_->setString(std::string(settingsKey), settings.encodedText());
}

HostPrivacyHotkey HostPrivacyPreferenceStore::releaseHotkey() const {
    const std::optional<platform::UserDefaults::Bytes> data = defaults_->data(std::string(hotkeyKey));
    if (!data) return HostPrivacyHotkey::defaultRelease();
    const std::optional<HostPrivacyHotkey> stored = HostPrivacyHotkey::decode(textOf(*data));
    if (!stored || !stored->isAcceptable()) return HostPrivacyHotkey::defaultRelease();
    return *stored;
}

void HostPrivacyPreferenceStore::setReleaseHotkey(std::optional<HostPrivacyHotkey> hotkey) {
    if (!hotkey || *hotkey == HostPrivacyHotkey::defaultRelease()) {
        defaults_->remove(std::string(hotkeyKey));
        return;
    }
    defaults_->setData(std::string(hotkeyKey), bytesOf(hotkey->encoded()));
}

std::optional<HostOutputMuteRecord> HostPrivacyPreferenceStore::pendingMuteRecord() const {
    const std::optional<platform::UserDefaults::Bytes> data = defaults_->data(std::string(muteRecordKey));
    if (!data) return std::nullopt;
    return HostOutputMuteRecord::decode(textOf(*data));
}

void HostPrivacyPreferenceStore::setPendingMuteRecord(const std::optional<HostOutputMuteRecord>& record) {
    const std::optional<std::string> json = record ? record->encoded() : std::nullopt;
    if (!json) {
        defaults_->remove(std::string(muteRecordKey));
        return;
    }
    defaults_->setData(std::string(muteRecordKey), bytesOf(*json));
}

}  // namespace lumorra::host
