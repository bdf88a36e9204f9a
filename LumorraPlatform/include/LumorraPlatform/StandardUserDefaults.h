#pragma once

#include "LumorraPlatform/UserDefaults.h"

#include <memory>
#include <string_view>

namespace lumorra::platform {

// The domain every process of the app shares (the language preference among others).
inline constexpr std::string_view standardUserDefaultsDomain = "ai.lumorra.mac";

// That domain as a SystemUserDefaults over the environment's paths, one per process.
std::shared_ptr<UserDefaults> standardUserDefaults();

}  // namespace lumorra::platform
