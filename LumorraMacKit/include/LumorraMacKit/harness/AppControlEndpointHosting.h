#pragma once

#include "LumorraMacKit/harness/NativeAppControlHosting.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraRemoteMac/control/HostAppControlEndpoint.h"

#include <memory>
#include <string>

namespace lumorra::mackit {

// The harness methods' app-control socket, served by the app-control endpoint.
class AppControlEndpointHosting final : public NativeAppControlHosting {
public:
    explicit AppControlEndpointHosting(std::shared_ptr<host::HostAppControlEndpoint> endpoint);

    // The runtime's one endpoint, made on first use over this user's home, this desktop's services and
    // the peer rule of the agent-control socket; its servers and coordinators run on the runtime's
    // contexts, so the runtime's main context keeps it and it ends when that context shuts down.
    static std::shared_ptr<NativeAppControlHosting> shared(core::Runtime& runtime);

    boost::asio::awaitable<bool> activate(std::string account) override;
    boost::asio::awaitable<void> deactivate() override;

private:
    std::shared_ptr<host::HostAppControlEndpoint> endpoint_;
};

}  // namespace lumorra::mackit
