#include "LumorraMacKit/remote/MacLaunchAtLoginStatus.h"

namespace lumorra::mackit {

std::string_view macLaunchAtLoginStatusText(MacLaunchAtLoginStatus status) noexcept {
    switch (status) {
    case MacLaunchAtLoginStatus::notRegistered: return "notRegistered";
    case MacLaunchAtLoginStatus::enabled: return "enabled";
    case MacLaunchAtLoginStatus::requiresApproval: return "requiresApproval";
    case MacLaunchAtLoginStatus::notFound: return "notFound";
    }
    return "notFound";
}

MacLaunchAtLoginStatus macLaunchAtLoginStatusOf(int number) noexcept {
    switch (number) {
    case 0: return MacLaunchAtLoginStatus::notRegistered;
    case 1: return MacLaunchAtLoginStatus::enabled;
    case 2: return MacLaunchAtLoginStatus::requiresApproval;
    default: return MacLaunchAtLoginStatus::notFound;
    }
}

}  // namespace lumorra::mackit
