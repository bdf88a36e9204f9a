#pragma once

#include "LumorraRemoteProtocol/presentation/RemoteRecoveryFrameEpoch.h"

#include <cstdint>
#include <optional>

namespace lumorra::protocol {

// After a recovery the session is live again only once a newer frame of the recovery's generation
// and attempt has been decoded and then shown. A mutable value kept in its owner's context.
class RemoteRecoveryFrameFence {
public:
    // Replaces any held epoch.
    RemoteRecoveryFrameEpoch begin(RemoteConnectionGeneration generation, const RemoteConnectionAttemptToken& attempt,
                                   std::uint64_t minimumFrameVersion);
    // Whether a decoded frame qualifies; never ends the epoch.
    bool observeDecodedFrame(std::uint64_t version, const RemoteConnectionGeneration& generation,
                             const RemoteConnectionAttemptToken& attempt) const noexcept;
    // Ends the epoch for a qualifying presented frame while the transport is ready.
    bool present(std::uint64_t version, const RemoteConnectionGeneration& generation,
                 const RemoteConnectionAttemptToken& attempt, bool transportReady);
    void cancel() noexcept { current_.reset(); }

    const std::optional<RemoteRecoveryFrameEpoch>& current() const noexcept { return current_; }

private:
    std::optional<RemoteRecoveryFrameEpoch> current_;
};

}  // namespace lumorra::protocol
