#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraNetwork/agent/NetworkAgentPorts.h"
#include "LumorraNetwork/identity/NetworkIdentityStore.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineOptions.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// The network agent core's ports on this machine: a control client per account over the service-origin
// session, a peer per session, the indicator launch and the wall clock. Holds no mutable state.
class MacNetworkAgentPorts final : public network::NetworkAgentPorts {
public:
    // Makes the peer of one session over a new data-channel engine that is relay-only when asked.
    using PeerMaker = std::function<std::shared_ptr<network::NetworkPeerProtocol>(
        network::NetworkPeerConfig config, network::NetworkPeerPorts ports, bool relayOnly)>;
    // Starts the program with these arguments as a process of its own; throws when it cannot.
    using Spawner = std::function<void(const std::string& executable, const std::vector<std::string>& arguments)>;

    static constexpr std::string_view indicatorArgument = "--menu-bar-only";
    // The data-channel engines' diagnostics folder, under Application Support.
    static constexpr std::string_view engineDiagnosticsDirectory = "LumorraNetwork";

    struct Options {
        std::shared_ptr<network::NetworkIdentityStore> identity;
        // The user's forced-relay preference.
        bool forceRelay = false;
        // Unset: nativePeerMaker over `pool` and `clock`.
        PeerMaker makePeer;
        // The control clients', engines' and peers' strands run on it.
        core::asio::any_io_executor pool;
        // Where the indicator is started (the spawn waits until the program runs).
        core::asio::any_io_executor blocking;
        Spawner spawn = defaultSpawner();
        // null: the process-wide service-origin session, whose pins every cloud call then passes.
        core::HttpClient* session = nullptr;
        core::Clock* clock = nullptr;
    };

    explicit MacNetworkAgentPorts(Options options);

    // The signer from the identity store (its failure is the result) and a new client with no token.
    core::asio::awaitable<std::shared_ptr<network::NetworkControlClientProtocol>> control(
        network::NetworkAgentAccount account) override;
    core::asio::awaitable<std::shared_ptr<network::NetworkPeerProtocol>> makePeer(
        network::NetworkPeerConfig config, network::NetworkPeerPorts ports) override;
    // The app's executable with "--menu-bar-only" as a new detached process; a failure is swallowed and
    // the process is neither kept nor awaited.
    core::asio::awaitable<void> launchIndicatorApp() override;
    core::WallPoint now() override;

    // core::spawnDetached.
    static Spawner defaultSpawner();
    // A NetworkPeer over a new NativeDataChannelEngine: every label, size and queue length accepted, VPN
    // adapters allowed, its journal in engineDiagnosticsDirectory under Application Support.
    static PeerMaker nativePeerMaker(core::asio::any_io_executor pool, core::Clock& clock);
    // The options a native peer's engine gets.
    static webrtc::DataChannelEngineOptions engineOptions(bool relayOnly);

private:
    Options options_;
};

}  // namespace lumorra::mackit
