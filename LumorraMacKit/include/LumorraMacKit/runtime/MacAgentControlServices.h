#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraMacKit/runtime/MacAgentComputerControl.h"
#include "LumorraPlatform/app/HostPermissions.h"
#include "LumorraRemoteProtocol/agent/AgentControlReason.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {
class HostAgentConnectionWriter;
class HostControlPlaneCoordinator;
class HostPowerAssertionBackend;
}  // namespace lumorra::host

namespace lumorra::mackit {

using MacAgentControlBytes = std::vector<std::uint8_t>;
// The connection a frame came from: later frames go out through it, and it tells when it closes.
using MacAgentControlWriter = std::shared_ptr<host::HostAgentConnectionWriter>;
// Called for every received frame; the reply, if any, goes back on the same connection.
using MacAgentControlFrameHandler =
    std::function<core::asio::awaitable<std::optional<MacAgentControlBytes>>(MacAgentControlBytes, MacAgentControlWriter)>;

// The local socket agents connect to.
class MacAgentControlServer {
public:
    virtual ~MacAgentControlServer() = default;
    // Binds and starts accepting; throws when the folder, the socket or the bind fails.
    virtual void start() = 0;
    // Stops accepting and closes the socket and every connection.
    virtual void stop() = 0;
};

// Serves agent computer-control sessions.
class MacAgentControlCoordinating : public MacAgentComputerControl {
public:
    virtual core::asio::awaitable<std::optional<MacAgentControlBytes>> handle(MacAgentControlBytes frame,
                                                                              MacAgentControlWriter writer) = 0;
    // Ends every session with `reason`.
    virtual core::asio::awaitable<void> endAll(protocol::AgentControlReason reason) = 0;
};

// Serves app control over the same socket.
class MacAppControlCoordinating {
public:
    virtual ~MacAppControlCoordinating() = default;
    virtual core::asio::awaitable<std::optional<MacAgentControlBytes>> handle(MacAgentControlBytes frame,
                                                                              MacAgentControlWriter writer) = 0;
    // Whether `frame` is a JSON object whose "op" is text beginning "app_"; anything unparsable is not.
    static bool recognizes(const MacAgentControlBytes& frame);
};

// What the runtime hands the agent-control coordinator; the live frame source, injector, indicator,
// input monitor, system signals and display wake are the services' own.
struct MacAgentControlDependencies {
    std::shared_ptr<host::HostControlPlaneCoordinator> cloud;
    std::shared_ptr<host::HostPowerAssertionBackend> power;
    std::function<platform::HostPermissionSnapshot()> permissions;
    // "off", "paused", "needs_permission" or "ready".
    std::function<core::asio::awaitable<std::string>()> remoteAccess;
    std::function<core::asio::awaitable<bool>()> humanSessionActive;
};

// Builds what the agent-control socket is served with.
class MacAgentControlServices {
public:
    virtual ~MacAgentControlServices() = default;
    virtual std::shared_ptr<MacAgentControlCoordinating> makeAgentCoordinator(MacAgentControlDependencies dependencies,
                                                                              core::Duration tickInterval,
                                                                              core::Duration reportInterval) = 0;
    // One session at a time, no human-signal source.
    virtual std::shared_ptr<MacAppControlCoordinating> makeAppCoordinator() = 0;
    // A server whose peers must satisfy `requirement`.
    virtual std::unique_ptr<MacAgentControlServer> makeServer(std::filesystem::path path, std::string requirement,
                                                              MacAgentControlFrameHandler handler) = 0;
};

}  // namespace lumorra::mackit
