#include "LumorraRemoteProtocol/host/RemoteHostSessionEndLockPolicy.h"

#include <algorithm>

namespace lumorra::protocol {

bool RemoteHostSessionEndLockPolicy::isLocalEndCode(std::string_view closeCode) noexcept {
    return std::find(localEndCodes.begin(), localEndCodes.end(), closeCode) != localEndCodes.end();
}

RemoteHostSessionEndLockDecision RemoteHostSessionEndLockPolicy::decision(bool enabled, bool isLockAgent,
                                                                          bool wasControlled,
                                                                          std::string_view closeCode) {
    if (!enabled || isLockAgent || !wasControlled) return RemoteHostSessionEndLockDecision::skip();
    if (isLocalEndCode(closeCode)) return RemoteHostSessionEndLockDecision::lockAfterGrace(0);
    if (closeCode == "controller_closed") return RemoteHostSessionEndLockDecision::lockAfterGrace(controllerCloseGrace);
    return RemoteHostSessionEndLockDecision::lockAfterGrace(recoveryGrace);
}

}  // namespace lumorra::protocol
