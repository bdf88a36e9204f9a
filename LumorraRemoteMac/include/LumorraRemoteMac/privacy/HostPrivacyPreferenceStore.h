#pragma once

#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraRemoteMac/privacy/HostOutputMuteRecord.h"
#include "LumorraRemoteMac/privacy/HostPrivacyHotkey.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacySettings.h"

#include <memory>
#include <optional>
#include <string_view>

namespace lumorra::host {

// The remembered privacy preferences in the user-defaults domain that every process of the app shares.
// No lock of its own: the defaults are safe from any thread, and stores over one domain see each
// other's writes. Reads never throw: a missing or damaged value reads as its default.
class HostPrivacyPreferenceStore {
public:
    // A string: the settings' encoded text {"lockOnEnd","mute","screen"}.
    static constexpr std::string_view settingsKey = "lumorra.remote.privacy.settings";
    // JSON data {"keyCode","modifiers"}.
    static constexpr std::string_view hotkeyKey = "lumorra.remote.privacy.releaseHotkey";
    // JSON data {"deviceUID","method","priorMuted","priorVolume"}: a mute still to be undone.
    static constexpr std::string_view muteRecordKey = "lumorra.remote.privacy.muteRestore";

    explicit HostPrivacyPreferenceStore(std::shared_ptr<platform::UserDefaults> defaults);

    // The stored settings, or all off when absent, not a settings text or over 256 bytes.
    protocol::RemotePrivacySettings rememberedSettings() const;
    void remember(const protocol::RemotePrivacySettings& settings);

    // The stored hotkey when it decodes and is acceptable, else the default release hotkey.
    HostPrivacyHotkey releaseHotkey() const;
    // None or the default removes the key, so the default is never stored.
    void setReleaseHotkey(std::optional<HostPrivacyHotkey> hotkey);

    // None when absent or undecodable.
    std::optional<HostOutputMuteRecord> pendingMuteRecord() const;
    // None, or a record without a JSON form, removes the key.
    void setPendingMuteRecord(const std::optional<HostOutputMuteRecord>& record);

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
};

}  // namespace lumorra::host
