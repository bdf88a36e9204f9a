#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/presentation/RemoteConnectionAttemptToken.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"

#include <cstdint>
#include <utility>

namespace lumorra::protocol {

class RemoteRecoveryFrameFence;

// What a recovery waits for: a frame of this generation and attempt with a version above the
// minimum. Each epoch has an identity of its own, so two begun alike differ.
class RemoteRecoveryFrameEpoch {
public:
    const RemoteConnectionGeneration& generation() const noexcept { return generation_; }
    const RemoteConnectionAttemptToken& attempt() const noexcept { return attempt_; }
    std::uint64_t minimumFrameVersion() const noexcept { return minimumFrameVersion_; }
    const core::Uuid& id() const noexcept { return id_; }

    bool operator==(const RemoteRecoveryFrameEpoch&) const = default;

private:
    friend class RemoteRecoveryFrameFence;
    RemoteRecoveryFrameEpoch(RemoteConnectionGeneration generation, const RemoteConnectionAttemptToken& attempt,
                             std::uint64_t minimumFrameVersion, const core::Uuid& id)
        : generation_(std::move(generation)), attempt_(attempt), minimumFrameVersion_(minimumFrameVersion), id_(id) {}

    RemoteConnectionGeneration generation_;
    RemoteConnectionAttemptToken attempt_;
    std::uint64_t minimumFrameVersion_;
    core::Uuid id_;
};

}  // namespace lumorra::protocol
