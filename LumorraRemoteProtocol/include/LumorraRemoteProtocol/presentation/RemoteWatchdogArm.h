#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"

#include <utility>

namespace lumorra::protocol {

class RemoteWatchdog;

// One arming of a watchdog for a connection generation; two armings for the same generation are
// different arms.
class RemoteWatchdogArm {
public:
    const RemoteConnectionGeneration& generation() const noexcept { return generation_; }
    const core::Uuid& id() const noexcept { return id_; }

    bool operator==(const RemoteWatchdogArm&) const = default;

private:
    friend class RemoteWatchdog;
    RemoteWatchdogArm(RemoteConnectionGeneration generation, const core::Uuid& id)
        : generation_(std::move(generation)), id_(id) {}

    RemoteConnectionGeneration generation_;
    core::Uuid id_;
};

}  // namespace lumorra::protocol
