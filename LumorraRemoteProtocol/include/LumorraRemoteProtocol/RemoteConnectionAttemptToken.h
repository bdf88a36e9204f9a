#pragma once

#include "LumorraCore/Uuid.h"

namespace lumorra::protocol {

class RemoteConnectionAttemptFence;

// Names one connection attempt of the controller's session: a plain value, copied and kept freely,
// minted only by RemoteConnectionAttemptFence::begin().
class RemoteConnectionAttemptToken {
public:
    const core::Uuid& id() const noexcept { return id_; }

    bool operator==(const RemoteConnectionAttemptToken&) const = default;

private:
    friend class RemoteConnectionAttemptFence;
    explicit RemoteConnectionAttemptToken(const core::Uuid& id) : id_(id) {}

    core::Uuid id_;
};

}  // namespace lumorra::protocol
