#pragma once

#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraRemoteMac/privacy/HostPrivacyHotkey.h"

#include <memory>
#include <optional>
#include <string_view>

namespace lumorra::host {

// The remembered privacy preferences in the user-defaults domain that every process of the app shares.
// No lock of its own: the defaults are safe from any thread, and stores over one domain see each
// other's writes.
class HostPrivacyPreferenceStore {
public:
    // JSON data {"keyCode","modifiers"}.
    static constexpr std::string_view hotkeyKey = "lumorra.remote.privacy.releaseHotkey";

    explicit HostPrivacyPreferenceStore(std::shared_ptr<platform::UserDefaults> defaults);

    // The stored hotkey when it decodes and is acceptable, else the default release hotkey.
    HostPrivacyHotkey releaseHotkey() const;
    // None or the default removes the key, so the default is never stored.
    void setReleaseHotkey(std::optional<HostPrivacyHotkey> hotkey);

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
};

}  // namespace lumorra::host
