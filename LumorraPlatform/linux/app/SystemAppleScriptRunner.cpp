#include "LumorraPlatform/app/SystemAppleScriptRunner.h"

namespace lumorra::platform {

std::variant<AppleScriptError, std::optional<std::string>> SystemAppleScriptRunner::run(std::string_view) {
    return AppleScriptError{-1743, "scripts that drive other programs do not exist on this system"};
}

}  // namespace lumorra::platform
