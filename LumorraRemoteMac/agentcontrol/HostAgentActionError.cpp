/*
 * Gives each kind of action error its text and passes kind and detail on to CaseError.
 */
#include "LumorraRemoteMac/agentcontrol/HostAgentActionError.h"

#include <utility>

namespace lumorra::host {

std::string_view HostAgentActionError::caseName(Kind kind) noexcept {
    switch (kind) {
        case Kind::outsideDisplay: return "outside_display";
        case Kind::blockedByIndicator: return "blocked_by_indicator";
        case Kind::invalidAction: return "invalid_action";
    }
    // A value outside the enumerators reads as an invalid action, never as empty text.
    return "invalid_action";
}

HostAgentActionError::HostAgentActionError(Kind kind, std::string detail) : CaseError(kind, std::move(detail)) {}

}  // namespace lumorra::host
