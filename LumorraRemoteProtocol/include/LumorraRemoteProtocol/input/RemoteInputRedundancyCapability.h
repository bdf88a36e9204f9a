#pragma once

#include <string_view>

namespace lumorra::protocol::RemoteInputRedundancyCapability {

// The feature text by which a controller says it supports redundant input.
inline constexpr std::string_view v1 = "input.redundant.v1";

}  // namespace lumorra::protocol::RemoteInputRedundancyCapability
