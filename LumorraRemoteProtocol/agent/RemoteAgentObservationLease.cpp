/*
 * Grants or ends an observation lease from input events that match the current generation and
 * epoch.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentObservationLease.h"

#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"

namespace lumorra::protocol {

bool RemoteAgentObservationLease::receive(const RemoteInputEvent& event, std::string_view generation,
                                          std::uint64_t inputEpoch, core::UptimePoint now) {
    if (event.kind.rawValue != "agent.observe" || event.generation != generation || event.inputEpoch != inputEpoch ||
        event.sequence <= lastSequence || !event.isDown)
        return false;
    // Recorded for accepted events alone, so a repeated or older sequence is refused and cannot
    // renew the lease.
    lastSequence = event.sequence;
    if (*event.isDown) expiresAt = now + lifetime;
    else expiresAt.reset();
    return true;
}

}  // namespace lumorra::protocol
