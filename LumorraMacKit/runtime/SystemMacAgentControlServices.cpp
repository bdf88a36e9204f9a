#include "LumorraMacKit/runtime/SystemMacAgentControlServices.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraPlatform/app/SystemAccessibility.h"
#include "LumorraPlatform/app/SystemPeerIdentity.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/input/XInputListenTap.h"
#include "LumorraPlatform/input/XSecureInputProbe.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentControlCoordinator.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentDisplayWake.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentIndicator.h"
#include "LumorraRemoteMac/agentcontrol/HostControlPlaneAgentCloud.h"
#include "LumorraRemoteMac/agentcontrol/HostLiveAgentFrameSource.h"
#include "LumorraRemoteMac/agentcontrol/HostLiveSystemSignals.h"
#include "LumorraRemoteMac/appcontrol/HostAppAccessibility.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlCoordinator.h"
#include "LumorraRemoteMac/capture/HostDirectDisplayFrame.h"
#include "LumorraRemoteMac/control/HostAgentControlServer.h"
#include "LumorraRemoteMac/control/HostAgentPeerPolicy.h"
#include "LumorraRemoteMac/control/HostCodeSignaturePeerVerifier.h"
#include "LumorraRemoteMac/input/HostHumanInputMonitor.h"
#include "LumorraRemoteMac/input/HostInputInjector.h"

#include <unistd.h>

namespace lumorra::mackit {

namespace asio = core::asio;
namespace fs = std::filesystem;

namespace {

constexpr double humanInputThrottleSeconds = 0.2;

// A coordinator served on the socket: frames go to it as they come.
template <class Seam, class Coordinator>
class Served : public Seam {
public:
    explicit Served(std::shared_ptr<Coordinator> coordinator) : coordinator_(std::move(coordinator)) {}

    asio::awaitable<std::optional<MacAgentControlBytes>> handle(MacAgentControlBytes frame,
                                                                MacAgentControlWriter writer) override {
        auto handled = coordinator_->handle(std::move(frame), std::move(writer));
        co_return co_await std::move(handled);
    }

protected:
    std::shared_ptr<Coordinator> coordinator_;
};

using ServedAppControl = Served<MacAppControlCoordinating, host::HostAppControlCoordinator>;

class ServedAgentControl final : public Served<MacAgentControlCoordinating, host::HostAgentControlCoordinator> {
public:
    using Served::Served;

    asio::awaitable<void> endAll(protocol::AgentControlReason reason) override {
        auto ending = coordinator_->endAll(reason);
        co_await std::move(ending);
    }
    asio::awaitable<void> endForHumanClaim() override {
        auto ending = coordinator_->endForHumanClaim();
        co_await std::move(ending);
    }
};

class ServedSocket final : public MacAgentControlServer {
public:
    explicit ServedSocket(std::unique_ptr<host::HostAgentControlServer> server) : server_(std::move(server)) {}

    void start() override { server_->start(); }
    void stop() override { server_->stop(); }

private:
    std::unique_ptr<host::HostAgentControlServer> server_;
};

}  // namespace

std::vector<fs::path> SystemMacAgentControlServices::allowedExecutables(const std::optional<fs::path>& bundle) {
    if (!bundle) return {};
    return {*bundle / "Contents" / "MacOS" / "Lumorra",
            *bundle / "Contents" / "Resources" / "AgentBridgeRuntime" / "bin" / "node"};
}

SystemMacAgentControlServices::SystemMacAgentControlServices(Parts parts) : parts_(std::move(parts)) {}

std::shared_ptr<MacAgentControlCoordinating> SystemMacAgentControlServices::makeAgentCoordinator(
    MacAgentControlDependencies dependencies, core::Duration tickInterval, core::Duration reportInterval) {
    core::Runtime& runtime = *parts_.runtime;
    const auto& windows = parts_.windowServer;
    const auto& sink = parts_.inputSink;
    auto direct = std::make_shared<host::HostDirectDisplayFrame>(
        windows, std::make_shared<platform::SystemRunningApplications>(parts_.display), parts_.ownBundleID);
    auto tap = std::make_shared<platform::XInputListenTap>(parts_.display, runtime.mainContext());

    host::HostAgentControlCoordinator::Dependencies deps{
        .cloud = std::make_shared<host::HostControlPlaneAgentCloud>(
            host::HostControlPlaneAgentCloud::Plane::of(std::move(dependencies.cloud)), parts_.diag),
        .frames = std::make_shared<host::HostLiveAgentFrameSource>(host::HostAgentFrameEncoder::live(direct, windows, sink),
                                                                   windows),
        .injector = host::HostInputInjector::agentControl(runtime.workers(), sink, windows),
        .indicator = host::HostAgentIndicator::create({runtime.main(), parts_.covers, parts_.languages}),
        .monitor = host::HostHumanInputMonitor::create(humanInputThrottleSeconds,
                                                       host::HostHumanInputMonitor::liveTap(std::move(tap))),
        .signals = std::make_shared<host::HostLiveSystemSignals>(
            windows, std::make_shared<platform::XSecureInputProbe>(parts_.display)),
        .power = std::make_shared<host::HostAgentDisplayWake>(runtime.main(), std::move(dependencies.power)),
        .permissions = std::move(dependencies.permissions),
        .remoteAccess = std::move(dependencies.remoteAccess),
        .humanSessionActive = std::move(dependencies.humanSessionActive),
        .blocking = runtime.blocking(),
    };
    auto coordinator = host::HostAgentControlCoordinator::create(runtime.workers(), std::move(deps), tickInterval,
                                                                 reportInterval, core::defaultClock(), parts_.diag);
    return std::make_shared<ServedAgentControl>(std::move(coordinator));
}

std::shared_ptr<MacAppControlCoordinating> SystemMacAgentControlServices::makeAppCoordinator() {
    core::Runtime& runtime = *parts_.runtime;
    auto accessibility = std::make_shared<platform::SystemAccessibility>();
    auto backend = std::make_shared<host::HostAppAccessibility>(host::HostAppAccessibility::Services{
        accessibility, std::make_shared<platform::SystemRunningApplications>(parts_.display, accessibility),
        parts_.windowServer});
    auto coordinator = host::HostAppControlCoordinator::create(runtime.main(), std::move(backend), nullptr, false,
                                                               nullptr, nullptr);
    return std::make_shared<ServedAppControl>(std::move(coordinator));
}

std::unique_ptr<MacAgentControlServer> SystemMacAgentControlServices::makeServer(fs::path path,
                                                                                 std::string /*requirement*/,
                                                                                 MacAgentControlFrameHandler handler) {
    auto verifier = std::make_shared<host::HostCodeSignaturePeerVerifier>(
        host::HostAgentPeerPolicy::teamId, host::HostAgentPeerPolicy::identifiers(), parts_.allowedExecutables,
        std::make_shared<platform::SystemPeerIdentity>(), ::getuid());
    return std::make_unique<ServedSocket>(std::make_unique<host::HostAgentControlServer>(
        parts_.runtime->workers(), std::move(path), std::move(verifier), host::HostAgentControlServer::Handler(std::move(handler))));
}

}  // namespace lumorra::mackit
