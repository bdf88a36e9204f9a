#pragma once

#include <string_view>

namespace lumorra::mackit {

// What asked for a permission refresh; shown in the refresh's trace line.
enum class MacPermissionRefreshTrigger {
    periodicSetupCheck,
    bootstrap,
    appActivated,
    settingsAppeared,
    remotePageAppeared,
    afterPermissionAction,
    beforeSession,
    accessibilityApiChanged,
};

// The case name: "periodicSetupCheck", "bootstrap", ...
std::string_view macPermissionRefreshTriggerText(MacPermissionRefreshTrigger trigger) noexcept;

}  // namespace lumorra::mackit
