/*
 * Gives each handoff error kind its name as text.
 */
#include "LumorraPlatform/app/GuiHandoffError.h"

namespace lumorra::platform {

std::string_view GuiHandoffError::caseName(GuiHandoffErrorKind kind) {
    switch (kind) {
        case GuiHandoffErrorKind::noRuntimeFolder: return "noRuntimeFolder";
        case GuiHandoffErrorKind::notSocket: return "notSocket";
        case GuiHandoffErrorKind::foreignOwner: return "foreignOwner";
        case GuiHandoffErrorKind::timedOut: return "timedOut";
    }
    // Reached only by a value outside the listed kinds; without a default case, compilers can warn
    // about an unnamed one.
    return "unknown";
}

}  // namespace lumorra::platform
