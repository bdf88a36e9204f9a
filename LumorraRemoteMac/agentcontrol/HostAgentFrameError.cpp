/*
 * Gives each frame fault its fixed text code and passes kind and detail on to CaseError.
 */
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameError.h"

#include <utility>

namespace lumorra::host {

std::string_view HostAgentFrameError::caseName(Kind kind) noexcept {
    switch (kind) {
        case Kind::frameTooLarge: return "frame_too_large";
        case Kind::displayLost: return "display_lost";
        case Kind::captureFailed: return "capture_failed";
    }
    // Reached just by a value outside the enum's listed cases.
    return "capture_failed";
}

HostAgentFrameError::HostAgentFrameError(Kind kind, std::string detail) : CaseError(kind, std::move(detail)) {}

}  // namespace lumorra::host
