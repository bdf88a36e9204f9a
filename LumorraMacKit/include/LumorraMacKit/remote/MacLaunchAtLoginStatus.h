#pragma once

#include <string_view>

namespace lumorra::mackit {

// The registration state of an agent.
enum class MacLaunchAtLoginStatus { notRegistered, enabled, requiresApproval, notFound };

// "notRegistered", "enabled", "requiresApproval", "notFound".
std::string_view macLaunchAtLoginStatusText(MacLaunchAtLoginStatus status) noexcept;

// The service manager's status number: 0 notRegistered, 1 enabled, 2 requiresApproval, any other notFound.
MacLaunchAtLoginStatus macLaunchAtLoginStatusOf(int number) noexcept;

}  // namespace lumorra::mackit
