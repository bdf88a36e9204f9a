/*
 * Reads the platform UUID once per process and passes it on only when well formed.
 */
#include "LumorraMacKit/identity/MacPlatformHardware.h"

#include "LumorraPlatform/system/PlatformUUID.h"

#include <regex>

namespace lumorra::mackit {

const std::optional<std::string>& MacPlatformHardware::platformUUID() {
    static const std::optional<std::string> value = validated(platform::platformUUID());
    return value;
}

// The whole text must be hex groups of 8-4-4-4-12 digits. Either case passes and is kept;
// MachineFingerprint::hardwareLine folds it later.
std::optional<std::string> MacPlatformHardware::validated(std::optional<std::string> value) {
    static const std::regex pattern("^[A-Fa-f0-9]{8}(-[A-Fa-f0-9]{4}){3}-[A-Fa-f0-9]{12}$");
    if (!value || !std::regex_match(*value, pattern)) return std::nullopt;
    return value;
}

}  // namespace lumorra::mackit
