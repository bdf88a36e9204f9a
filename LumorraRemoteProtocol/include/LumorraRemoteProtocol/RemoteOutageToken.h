#pragma once

#include "LumorraCore/Uuid.h"

namespace lumorra::protocol {

class RemoteOutageFence;

// Names one outage of the connection; minted only by RemoteOutageFence::begin().
class RemoteOutageToken {
public:
    const core::Uuid& id() const noexcept { return id_; }

    bool operator==(const RemoteOutageToken&) const = default;

private:
    friend class RemoteOutageFence;
    explicit RemoteOutageToken(const core::Uuid& id) : id_(id) {}

    core::Uuid id_;
};

}  // namespace lumorra::protocol
