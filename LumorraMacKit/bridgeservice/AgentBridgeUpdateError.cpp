#include "LumorraMacKit/bridgeservice/AgentBridgeUpdateError.h"

namespace lumorra::mackit {

std::string_view AgentBridgeUpdateError::caseName(Case which) noexcept {
    switch (which) {
        case Case::unavailable: return "unavailable";
        case Case::unconfirmed: return "unconfirmed";
    }
    return "unknown";
}

}  // namespace lumorra::mackit
