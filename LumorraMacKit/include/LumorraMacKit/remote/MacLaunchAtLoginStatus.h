#pragma once

#include <string_view>

namespace lumorra::mackit {

// The registration state of an agent.
enum class MacLaunchAtLoginStatus { notRegistered, enabled, requiresApproval, notFound };

// "notRegistered", "enabled", "requiresApproval", "notFound".
std::string_view macLaunchAtLoginStatusText(MacLaunchAtLoginStatus status) noexcept;

}  // namespace lumorra::mackit
