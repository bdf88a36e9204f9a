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

}  // namespace lumorra::mackit
