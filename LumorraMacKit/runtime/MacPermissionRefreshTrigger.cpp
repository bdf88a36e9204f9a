#include "LumorraMacKit/runtime/MacPermissionRefreshTrigger.h"

namespace lumorra::mackit {

std::string_view macPermissionRefreshTriggerText(MacPermissionRefreshTrigger trigger) noexcept {
    using Trigger = MacPermissionRefreshTrigger;
    switch (trigger) {
        case Trigger::periodicSetupCheck:
            return "periodicSetupCheck";
        case Trigger::bootstrap:
            return "bootstrap";
        case Trigger::appActivated:
            return "appActivated";
        case Trigger::settingsAppeared:
            return "settingsAppeared";
        case Trigger::remotePageAppeared:
            return "remotePageAppeared";
        case Trigger::afterPermissionAction:
            return "afterPermissionAction";
        case Trigger::beforeSession:
            return "beforeSession";
        case Trigger::accessibilityApiChanged:
            return "accessibilityApiChanged";
    }
    return "periodicSetupCheck";
}

}  // namespace lumorra::mackit
