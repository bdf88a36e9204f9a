#include "LumorraMacKit/remote/MacAppPhase.h"

namespace lumorra::mackit {

bool isSessionPhase(const MacAppPhase& phase) noexcept {
    return std::holds_alternative<IncomingSessionPhase>(phase) || std::holds_alternative<ConnectingPhase>(phase) ||
           std::holds_alternative<ControlledPhase>(phase) || std::holds_alternative<ReconnectingPhase>(phase) ||
           std::holds_alternative<TransferringFilesPhase>(phase);
}

}  // namespace lumorra::mackit
