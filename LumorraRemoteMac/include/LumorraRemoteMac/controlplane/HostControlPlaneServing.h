#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/controlplane/HostAuthenticationChallenge.h"
#include "LumorraRemoteMac/identity/HostCredential.h"

namespace lumorra::host {

// The control-plane operations the coordinator reaches. Failures are HostControlPlaneError, transport
// errors (core::URLError, or the cancellation error) and the diagnostic uploads' status failures.
class HostControlPlaneServing {
public:
    virtual ~HostControlPlaneServing() = default;

    // The unsigned challenge request for `credential`.
    virtual core::asio::awaitable<HostAuthenticationChallenge> startAuthentication(HostCredential credential) = 0;
};

}  // namespace lumorra::host
