#include "LumorraMacKit/networkagent/MacNetworkAgentPorts.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/process/DetachedProcess.h"
#include "LumorraMacKit/jobs/MacAppExecutable.h"
#include "LumorraMacKit/origin/LumorraOrigin.h"
#include "LumorraNetwork/cloud/HttpClientNetworkHTTP.h"
#include "LumorraNetwork/cloud/NetworkControlClient.h"
#include "LumorraNetwork/peer/NetworkPeer.h"
#include "LumorraRemoteWebRTC/datachannel/NativeDataChannelEngine.h"

#include <utility>

namespace lumorra::mackit {

MacNetworkAgentPorts::MacNetworkAgentPorts(Options options) : options_(std::move(options)) {
    if (!options_.makePeer) {
        options_.makePeer = nativePeerMaker(options_.pool, options_.clock ? *options_.clock : core::defaultClock());
    }
}

webrtc::DataChannelEngineOptions MacNetworkAgentPorts::engineOptions(bool relayOnly) {
    return webrtc::DataChannelEngineOptions(true, relayOnly, std::string(engineDiagnosticsDirectory));
}

MacNetworkAgentPorts::PeerMaker MacNetworkAgentPorts::nativePeerMaker(core::asio::any_io_executor pool, core::Clock& clock) {
    return [pool = std::move(pool), &clock](network::NetworkPeerConfig config, network::NetworkPeerPorts ports,
                                            bool relayOnly) -> std::shared_ptr<network::NetworkPeerProtocol> {
        auto engine = std::make_shared<webrtc::NativeDataChannelEngine>(pool, engineOptions(relayOnly));
        return std::make_shared<network::NetworkPeer>(std::move(config), std::move(engine), std::move(ports), pool, clock);
    };
}

MacNetworkAgentPorts::Spawner MacNetworkAgentPorts::defaultSpawner() {
    return [](const std::string& executable, const std::vector<std::string>& arguments) {
        core::spawnDetached(executable, arguments);
    };
}

core::asio::awaitable<std::shared_ptr<network::NetworkControlClientProtocol>> MacNetworkAgentPorts::control(
    network::NetworkAgentAccount account) {
    const std::shared_ptr<network::NetworkIdentityStore> identity = options_.identity;
    std::shared_ptr<const network::NetworkSigner> signer = co_await identity->signer(account.accountId);
    core::HttpClient& session = options_.session ? *options_.session : LumorraOrigin::session();
    co_return std::make_shared<network::NetworkControlClient>(
        std::move(account.cloud), std::move(account.deviceId), std::move(signer),
        std::make_shared<network::HttpClientNetworkHTTP>(session), options_.pool,
        options_.clock ? *options_.clock : core::defaultClock());
}

core::asio::awaitable<std::shared_ptr<network::NetworkPeerProtocol>> MacNetworkAgentPorts::makePeer(
    network::NetworkPeerConfig config, network::NetworkPeerPorts ports) {
    co_return options_.makePeer(std::move(config), std::move(ports), options_.forceRelay);
}

core::asio::awaitable<void> MacNetworkAgentPorts::launchIndicatorApp() {
    Spawner spawn = options_.spawn;
    std::string executable = MacAppExecutable::path();
    auto launch = [spawn = std::move(spawn), executable = std::move(executable)] {
        try {
            spawn(executable, {std::string(indicatorArgument)});
        } catch (...) {
            // The core's own wait for the indicator runs out instead.
        }
    };
    try {
        co_await core::blockingCall(options_.blocking, std::move(launch));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
}

core::WallPoint MacNetworkAgentPorts::now() { return (options_.clock ? *options_.clock : core::defaultClock()).wall(); }

}  // namespace lumorra::mackit
