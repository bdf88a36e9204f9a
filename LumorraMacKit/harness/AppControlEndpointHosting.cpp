#include "LumorraMacKit/harness/AppControlEndpointHosting.h"

#include "LumorraMacKit/runtime/SystemMacAgentControlServices.h"
#include "LumorraCore/async/ContextValue.h"
#include "LumorraPlatform/app/SystemAccessibility.h"
#include "LumorraPlatform/app/SystemHostPermissions.h"
#include "LumorraPlatform/app/SystemMainBundle.h"
#include "LumorraPlatform/app/SystemPeerIdentity.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/input/XInputListenTap.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/control/HostAgentPeerPolicy.h"
#include "LumorraRemoteMac/control/HostCodeSignaturePeerVerifier.h"
#include "LumorraRemoteMac/control/HostDiag.h"

#include <unistd.h>

#include <utility>

namespace lumorra::mackit {

AppControlEndpointHosting::AppControlEndpointHosting(std::shared_ptr<host::HostAppControlEndpoint> endpoint)
    : endpoint_(std::move(endpoint)) {}

std::shared_ptr<NativeAppControlHosting> AppControlEndpointHosting::shared(core::Runtime& runtime) {
    // Kept by the runtime's main context: the endpoint's executors are that runtime's.
    return core::ContextValue<AppControlEndpointHosting>::get(runtime.mainContext(), [&runtime] {
        const std::string display = platform::processEnvironment()("DISPLAY").value_or("");
        auto accessibility = std::make_shared<platform::SystemAccessibility>();
        auto applications = std::make_shared<platform::SystemRunningApplications>(display, accessibility);
        auto windows =
            std::make_shared<platform::SystemWindowServer>(display, std::make_shared<platform::SystemHostPermissions>());
        auto tap = std::make_shared<platform::XInputListenTap>(display, runtime.mainContext());
        auto verifier = std::make_shared<host::HostCodeSignaturePeerVerifier>(
            host::HostAgentPeerPolicy::teamId, host::HostAgentPeerPolicy::identifiers(),
            SystemMacAgentControlServices::allowedExecutables(platform::SystemMainBundle().bundlePath()),
            std::make_shared<platform::SystemPeerIdentity>(), ::getuid());
        auto endpoint = host::HostAppControlEndpoint::create(
            runtime.main(), runtime.workers(),
            host::HostAppControlEndpoint::socketPath(platform::PlatformPaths::fromEnvironment().home()),
            std::move(verifier),
            host::HostAppControlEndpoint::liveCoordinators(runtime.main(), {accessibility, applications, windows},
                                                           {runtime.main(), applications, windows, tap}),
            host::HostDiag::shared());
        return std::make_shared<AppControlEndpointHosting>(std::move(endpoint));
    });
}

boost::asio::awaitable<bool> AppControlEndpointHosting::activate(std::string account) {
    return endpoint_->activate(std::move(account));
}

boost::asio::awaitable<void> AppControlEndpointHosting::deactivate() { return endpoint_->deactivate(); }

}  // namespace lumorra::mackit
