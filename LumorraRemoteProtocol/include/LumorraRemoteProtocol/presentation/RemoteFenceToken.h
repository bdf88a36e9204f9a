#pragma once

#include "LumorraCore/crypto/Uuid.h"

namespace lumorra::protocol {

// Names one asynchronous step of the controller's session: a plain value, copied and kept freely,
// minted (from a fresh random UUID) only by the fence `Minter` that holds the current one.
template <class Minter>
class RemoteFenceToken {
public:
    const core::Uuid& id() const noexcept { return id_; }

    bool operator==(const RemoteFenceToken&) const = default;

private:
    friend Minter;
    explicit RemoteFenceToken(const core::Uuid& id) : id_(id) {}

    core::Uuid id_;
};

}  // namespace lumorra::protocol
