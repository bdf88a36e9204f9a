#pragma once

#include "LumorraCore/crypto/Uuid.h"

namespace lumorra::protocol {

// Names one renderer instance, so that frames handed to an earlier renderer can be told apart.
class RemoteFramePresentationToken {
public:
    RemoteFramePresentationToken() : id_(core::Uuid::random()) {}  // a fresh random one

    const core::Uuid& id() const noexcept { return id_; }

    bool operator==(const RemoteFramePresentationToken&) const = default;

private:
    core::Uuid id_;
};

}  // namespace lumorra::protocol
