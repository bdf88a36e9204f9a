#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::platform {

// The value of an environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The user's preferred languages as BCP-47 tags ("zh-TW"), most preferred first, read from the locale
// environment the way gettext reads it for messages: the messages locale is the first non-empty one
// of LC_ALL, LC_MESSAGES and LANG; unless that is "C" or "POSIX" (or none is set), the colon-separated
// LANGUAGE list comes first and the messages locale follows it. Codeset (".UTF-8") and modifier
// ("@euro") are dropped; repeated tags are kept once.
std::vector<std::string> systemLanguages(const EnvironmentLookup& environment);

// The same for the process environment.
std::vector<std::string> systemLanguages();

}  // namespace lumorra::platform
