#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/identity/HostCredential.h"
#include "LumorraRemoteMac/identity/HostIdentity.h"
#include "LumorraRemoteMac/identity/HostIdentityAccountContext.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace lumorra::host {

// What enrolment and signed requests need of the host's signing identity, each under the account context
// an activation issued (HostIdentityStore is the one implementation; tests count and hold calls).
class HostIdentitySigner {
public:
    using Bytes = std::vector<std::uint8_t>;

    virtual ~HostIdentitySigner() = default;

    virtual core::asio::awaitable<HostIdentity> loadOrCreate(HostIdentityAccountContext context) = 0;
    virtual core::asio::awaitable<Bytes> sign(Bytes message, HostIdentityAccountContext context) = 0;
    virtual core::asio::awaitable<std::optional<HostCredential>> credential(HostIdentityAccountContext context) = 0;
    virtual core::asio::awaitable<void> bindCredential(HostCredential credential,
                                                       HostIdentityAccountContext context) = 0;
};

}  // namespace lumorra::host
