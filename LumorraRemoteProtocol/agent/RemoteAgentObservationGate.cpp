/*
 * Opens once observation has been ready, with fresh frames, for settlingTime without a break.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentObservationGate.h"

namespace lumorra::protocol {

bool RemoteAgentObservationGate::allows(bool ready, std::uint64_t version, core::UptimePoint now) noexcept {
    if (!ready || version == 0) {
        reset();
        return false;
    }
    // A repeated version does not move lastFrameAt, so a frame that stays unchanged grows stale.
    if (frameVersion != version) {
        frameVersion = version;
        lastFrameAt = now;
    }
    if (now - *lastFrameAt >= freshnessWindow) {
        readySince.reset();
        return false;
    }
    if (!readySince) {
        readySince = now;
        return false;
    }
    return now - *readySince >= settlingTime;
}

}  // namespace lumorra::protocol
