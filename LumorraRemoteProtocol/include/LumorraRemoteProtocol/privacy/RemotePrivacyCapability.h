#pragma once

#include <string_view>

namespace lumorra::protocol::RemotePrivacyCapability {

// The feature text of a host that supports the privacy screen.
inline constexpr std::string_view v1 = "security.privacy.v1";

}  // namespace lumorra::protocol::RemotePrivacyCapability
