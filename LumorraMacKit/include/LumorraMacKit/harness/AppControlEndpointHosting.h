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

    // The process's one endpoint, made on first use over this user's home, this desktop's services and
    // the peer rule of the agent-control socket; never destroyed, since its servers and coordinators run
    // on the runtime's contexts until the process ends.
    static std::shared_ptr<NativeAppControlHosting> shared(core::Runtime& runtime);

    boost::asio::awaitable<bool> activate(std::string account) override;
    boost::asio::awaitable<void> deactivate() override;

private:
    std::shared_ptr<host::HostAppControlEndpoint> endpoint_;
};

}  // namespace lumorra::mackit
