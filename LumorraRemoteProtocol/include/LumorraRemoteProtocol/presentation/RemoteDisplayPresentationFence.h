#pragma once

#include "LumorraRemoteProtocol/host/RemoteDisplaySwitchToken.h"
#include "LumorraRemoteProtocol/presentation/RemoteConnectionAttemptToken.h"

#include <cstdint>
#include <optional>

namespace lumorra::protocol {

// Holds one display switch at a time. The switch completes only when a presented frame carries the
// frame marker the host gave with its acknowledgement, in the attempt the switch began under, and
// the controller has queued its own acknowledgement. A mutable value kept in its owner's context.
class RemoteDisplayPresentationFence {
public:
    // Replaces any switch with a new, unacknowledged one without a marker.
    RemoteDisplaySwitchToken beginSwitch(const RemoteConnectionAttemptToken& attempt);
    // Marks the switch acknowledged with this marker (an absent one erases a stored marker); false
    // for another token.
    bool acknowledge(const RemoteDisplaySwitchToken& token, std::optional<std::uint32_t> frameMarkerToken);
    // The frame's marker when it proves the switch: same token and attempt, acknowledged, and the
    // stored marker equal to the frame's (both present).
    std::optional<std::uint32_t> markerForPresentation(const RemoteDisplaySwitchToken& token,
                                                       std::optional<std::uint32_t> frameMarkerToken,
                                                       const RemoteConnectionAttemptToken& attempt) const;
    // Ends the switch when the frame proves it and the acknowledgement was queued.
    bool present(const RemoteDisplaySwitchToken& token, std::optional<std::uint32_t> frameMarkerToken,
                 const RemoteConnectionAttemptToken& attempt, bool acknowledgementEnqueued);
    bool owns(const RemoteDisplaySwitchToken& token) const noexcept;
    // Acknowledged without a marker: no frame can ever prove the switch, only a rebuild recovers.
    bool requiresRebuildOnTimeout(const RemoteDisplaySwitchToken& token) const noexcept;
    // Drops the switch when it is this one.
    bool consumeTimeout(const RemoteDisplaySwitchToken& token) noexcept;
    void cancel() noexcept { current_.reset(); }

private:
    struct Epoch {
        RemoteDisplaySwitchToken token;
        RemoteConnectionAttemptToken attempt;
        bool acknowledged = false;
        std::optional<std::uint32_t> frameMarkerToken;
    };

    std::optional<Epoch> current_;
};

}  // namespace lumorra::protocol
