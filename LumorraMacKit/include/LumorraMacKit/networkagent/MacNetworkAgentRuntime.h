#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/net/WebSocketClient.h"
#include "LumorraMacKit/networkagent/MacNetworkAgentLog.h"
#include "LumorraMacKit/networkagent/MacNetworkAgentPaths.h"
#include "LumorraNetwork/agent/NetworkAgentAccount.h"
#include "LumorraNetwork/agent/NetworkCloudState.h"
#include "LumorraNetwork/agent/NetworkStreamPumps.h"
#include "LumorraNetwork/cloud/NetworkAgentFrame.h"
#include "LumorraNetwork/cloud/NetworkAgentOutbound.h"
#include "LumorraNetwork/cloud/NetworkControlClientProtocol.h"
#include "LumorraNetwork/identity/NetworkIdentityStore.h"
#include "LumorraNetwork/local/NetworkLocalConnection.h"
#include "LumorraNetwork/local/NetworkLocalServer.h"
#include "LumorraPlatform/app/PeerIdentity.h"
#include "LumorraPlatform/network/NetworkPathMonitor.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::core {
class Random;
}

namespace lumorra::mackit {

// The heart of the network agent process: it serves the agent core on the local socket and keeps one
// pin-checked WebSocket to the cloud open for the process's life, with the reconnect back-off, the parks
// after refusals, and early wake-ups on account and network path changes. It decides only when the socket
// opens and what cloud state the core is told; the frames are the core's. An actor: every field is
// touched on its strand; its tasks hold it weakly.
class MacNetworkAgentRuntime final : public std::enable_shared_from_this<MacNetworkAgentRuntime>,
                                     private core::Actor {
public:
    // The agent core as the runtime drives it; liveCore() makes a network::NetworkAgentCore.
    class Core {
    public:
        virtual ~Core() = default;
        // The core's frames for the cloud, one at a time; fails once the core is gone.
        virtual core::asio::awaitable<network::NetworkAgentOutbound> nextOutbound() = 0;
        // One element per account change.
        virtual core::asio::awaitable<std::optional<network::NetworkAgentAccount>> nextAccountUpdate() = 0;
        virtual core::asio::awaitable<std::optional<network::NetworkAgentAccount>> currentAccount() = 0;
        virtual core::asio::awaitable<std::shared_ptr<network::NetworkControlClientProtocol>> currentControl() = 0;
        virtual core::asio::awaitable<void> cloudStateChanged(network::NetworkCloudState state) = 0;
        virtual core::asio::awaitable<void> receive(network::NetworkAgentFrame frame) = 0;
        virtual core::asio::awaitable<void> networkChanged() = 0;
        // What serves the local socket.
        virtual std::shared_ptr<network::NetworkLocalHandler> handler() = 0;
    };

    // What start() hands the core maker.
    struct CoreInputs {
        std::shared_ptr<network::NetworkIdentityStore> identity;
        const MacNetworkAgentPaths* paths = nullptr;
        bool forceRelay = false;
        std::optional<std::string> release;
        std::function<void(const std::string&)> log;
        core::asio::any_io_executor pool;
        core::asio::any_io_executor blocking;
        core::Clock* clock = nullptr;
        // The runtime's owner of the core's stream pumps: they end with the runtime, not with the core.
        std::weak_ptr<network::NetworkStreamPumps> streamPumps;
    };
    using CoreMaker = std::function<std::shared_ptr<Core>(const CoreInputs& inputs)>;
    using ExitProcess = std::function<void(int status)>;

    // Larger inbound messages end the socket: the largest frame and room for its framing.
    static constexpr std::size_t maxMessageBytes = 1'048'576 + 4'096;
    static constexpr std::uint16_t goingAway = 1001;
    static constexpr std::uint16_t tokenRejected = 4401;
    static constexpr std::uint16_t networkDisabled = 4503;
    static constexpr double noControlPark = 3600;
    static constexpr double unsupportedPark = 1800;
    static constexpr double refusedPark = 300;

    struct Options {
        // The runtime's strand, the core's and the local server's run here.
        core::asio::any_io_executor pool;
        core::asio::any_io_executor blocking;
        core::Clock* clock = nullptr;    // null: the system clock
        core::Random* random = nullptr;  // null: the system source
        // Every cloud socket; null: one with the service-origin trust, so each socket is pin-checked.
        std::shared_ptr<core::WebSocketClient> sockets;
        // null: the netlink monitor.
        std::shared_ptr<platform::NetworkPathMonitor> monitor;
        // null: the kernel's peer credentials.
        std::shared_ptr<const platform::PeerIdentity> peers;
        // null: the identity store over the login keychain and software keys.
        std::shared_ptr<network::NetworkIdentityStore> identity;
        // Unset: liveCore().
        CoreMaker makeCore;
        // The executable whose release the core reports; unset: the app's main executable.
        std::optional<std::string> executable;
        // Unset: _exit.
        ExitProcess exitProcess;
    };

    // Starts nothing.
    static std::shared_ptr<MacNetworkAgentRuntime> make(MacNetworkAgentPaths paths,
                                                        std::shared_ptr<MacNetworkAgentLog> log, bool forceRelay,
                                                        Options options);
    ~MacNetworkAgentRuntime() override;

    // Builds the core and serves it on the local socket ("socket failed" and exit 1 when it cannot), then
    // starts the outbound pump, the account watcher, the path watcher and the socket loop. Once.
    core::asio::awaitable<void> start();
    // Ends the socket loop and the cloud socket (1001), the path monitor and the local server; logs "stop".
    // The pump and the account watcher go on until the process ends.
    core::asio::awaitable<void> stop();

    static CoreMaker liveCore();

    // The identity store the process uses: the agent's keychain service with software keys.
    static std::shared_ptr<network::NetworkIdentityStore> systemIdentity(std::shared_ptr<MacNetworkAgentLog> log,
                                                                         core::asio::any_io_executor pool);

    MacNetworkAgentRuntime(MacNetworkAgentPaths paths, std::shared_ptr<MacNetworkAgentLog> log, bool forceRelay,
                           Options options);

private:
    // One cloud socket from its opening request to its end.
    struct Socket {
        std::shared_ptr<core::WebSocketConnection> connection;
        bool cancelled = false;
        std::shared_ptr<core::Promise<std::monostate>> cancel = std::make_shared<core::Promise<std::monostate>>();
    };

    core::asio::awaitable<void> startHere();
    core::asio::awaitable<void> stopHere();
    core::asio::awaitable<void> socketLoop();
    core::asio::awaitable<void> sleep(double seconds);
    void wakeUp();
    core::asio::awaitable<void> backOff(int attempt);
    core::asio::awaitable<void> report(network::NetworkCloudState state);
    // Null when the socket did not open or was cancelled first.
    core::asio::awaitable<std::shared_ptr<core::WebSocketConnection>> open(std::shared_ptr<Socket> socket,
                                                                           core::WebSocketRequest request);
    // Null once the socket ended or was cancelled.
    static core::asio::awaitable<std::optional<core::WebSocketMessage>> next(std::shared_ptr<Socket> socket);
    // Marks it cancelled and closes it with 1001 in the background; once.
    void cancel(const std::shared_ptr<Socket>& socket);
    void accountChanged();
    core::asio::awaitable<void> pathChanged();

    static core::asio::awaitable<void> pump(std::shared_ptr<Core> core, std::weak_ptr<MacNetworkAgentRuntime> weak);
    static core::asio::awaitable<void> watchAccounts(std::shared_ptr<Core> core,
                                                     std::weak_ptr<MacNetworkAgentRuntime> weak);

    const MacNetworkAgentPaths paths_;
    const std::shared_ptr<MacNetworkAgentLog> log_;
    const bool forceRelay_;
    Options options_;
    core::Clock& clock_;
    core::Random& random_;
    std::shared_ptr<network::NetworkIdentityStore> identity_;
    std::shared_ptr<Core> core_;
    std::unique_ptr<network::NetworkLocalServer> server_;
    std::shared_ptr<Socket> webSocket_;
    std::shared_ptr<core::Promise<std::monostate>> wake_;
    std::shared_ptr<platform::NetworkPathMonitor> monitor_;
    std::shared_ptr<core::WebSocketClient> sockets_;
    bool sawFirstPath_ = false;
    bool stopped_ = false;
    std::uint64_t accountGeneration_ = 0;
    // The socket loop alone, so stop() can end it.
    core::TaskGroup socketTask_;
    // The pump, the watchers and the background closes.
    core::TaskGroup tasks_;
    // The stream pumps of the core's bridged connections.
    std::shared_ptr<network::NetworkStreamPumps> streamPumps_;
};

}  // namespace lumorra::mackit
