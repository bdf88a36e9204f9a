#pragma once

#include "LumorraCore/Uuid.h"

namespace lumorra::protocol {

class RemoteDisplayPresentationFence;

// Names one display switch; minted only by RemoteDisplayPresentationFence::beginSwitch().
class RemoteDisplaySwitchToken {
public:
    const core::Uuid& id() const noexcept { return id_; }

    bool operator==(const RemoteDisplaySwitchToken&) const = default;

private:
    friend class RemoteDisplayPresentationFence;
    explicit RemoteDisplaySwitchToken(const core::Uuid& id) : id_(id) {}

    core::Uuid id_;
};

}  // namespace lumorra::protocol
