/*
 * Names each wire error kind with a fixed literal, and gives "unknown" for a value outside the
 * listed cases.
 */
#include "LumorraRemoteProtocol/agent/AgentControlWireError.h"

namespace lumorra::protocol {

std::string_view AgentControlWireError::caseName(AgentControlWireErrorKind kind) noexcept {
    switch (kind) {
        case AgentControlWireErrorKind::invalidAction: return "invalidAction";
        case AgentControlWireErrorKind::badFrame: return "badFrame";
    }
    return "unknown";
}

}  // namespace lumorra::protocol
