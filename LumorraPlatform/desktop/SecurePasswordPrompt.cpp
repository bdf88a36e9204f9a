#include "LumorraPlatform/desktop/SecurePasswordPrompt.h"

namespace lumorra::platform {

std::string_view SecurePasswordPromptError::caseName(Kind kind) noexcept {
    switch (kind) {
    case Kind::unavailable:
        return "unavailable";
    }
    return "unavailable";
}

}  // namespace lumorra::platform
