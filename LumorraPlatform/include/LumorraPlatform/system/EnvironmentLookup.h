#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::platform {

// The value of an environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment, read at each call.
EnvironmentLookup processEnvironment();

}  // namespace lumorra::platform
