/*
 * Looks names up in the process environment, telling an unset variable (nothing) from one set to
 * empty text, and copies the value out.
 */
#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <cstdlib>

namespace lumorra::platform {

EnvironmentLookup processEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

}  // namespace lumorra::platform
