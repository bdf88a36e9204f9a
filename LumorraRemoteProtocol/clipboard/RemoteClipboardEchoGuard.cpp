/*
 * Decides whether an observed clipboard digest is new, by comparing it with the last observed and
 * last synced ones.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardEchoGuard.h"

namespace lumorra::protocol {

bool RemoteClipboardEchoGuard::shouldSendObserved(const std::string& digest) {
    // Must be worked out before the next line overwrites observedDigest, or no digest would ever
    // count as new.
    const bool send = observedDigest != digest && syncedDigest != digest;
    observedDigest = digest;
    return send;
}

}  // namespace lumorra::protocol
