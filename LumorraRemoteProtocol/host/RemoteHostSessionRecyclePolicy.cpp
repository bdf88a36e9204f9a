#include "LumorraRemoteProtocol/host/RemoteHostSessionRecyclePolicy.h"

namespace lumorra::protocol {

bool RemoteHostSessionRecyclePolicy::requiresProcessRestart(std::optional<std::string_view> closeCode,
                                                            bool observedLocalCaptureFailure) noexcept {
    return observedLocalCaptureFailure && closeCode == captureRecoveryExhaustedCode;
}

}  // namespace lumorra::protocol
