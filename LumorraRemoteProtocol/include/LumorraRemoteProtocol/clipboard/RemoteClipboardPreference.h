#pragma once

#include "LumorraPlatform/defaults/UserDefaults.h"

#include <string_view>

namespace lumorra::protocol {

// The stored clipboard-sync switch of controller interfaces; the host does not read it.
struct RemoteClipboardPreference {
    RemoteClipboardPreference() = delete;

    static constexpr std::string_view defaultsKey = "remote.clipboardSync.enabled";

    // The stored Boolean; true when the key is absent or holds anything else (sync is on by default).
    static bool isEnabled(const platform::UserDefaults& defaults);
};

}  // namespace lumorra::protocol
