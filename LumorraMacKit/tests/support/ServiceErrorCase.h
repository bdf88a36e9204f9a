#pragma once

#include "LumorraMacKit/engines/AgentBridgeServiceError.h"

#include <optional>
#include <utility>

namespace lumorra::mackit::testing {

// The case of the service error `call` throws; none when it returns. Any other error passes through.
template <class F>
std::optional<AgentBridgeServiceError::Case> caseThrownBy(F&& call) {
    try {
        std::forward<F>(call)();
    } catch (const AgentBridgeServiceError& error) {
        return error.which();
    }
    return std::nullopt;
}

}  // namespace lumorra::mackit::testing
