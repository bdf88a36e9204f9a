#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraMacKit/runtime/MacTerminalHostServices.h"

#include <functional>
#include <memory>

namespace lumorra::core {
class HttpClient;
class WebSocketClient;
}  // namespace lumorra::core
namespace lumorra::platform {
class ConsoleSessionSource;
class PasswordDirectory;
class WindowServer;
}  // namespace lumorra::platform

namespace lumorra::mackit {

// The terminal host over this machine's own services: a TerminalHostRuntime with a new terminal-manager
// client and a terminal control-plane client signed by the account's host identity, the console read
// from the session source and the window server, and passwords checked against the local directory.
class SystemMacTerminalHostServices final : public MacTerminalHostServices {
public:
    struct Parts {
        core::asio::any_io_executor pool;
        core::asio::any_io_executor blocking;  // the console reads and password checks block
        // The control plane's HTTP client for the given endpoints; LumorraOrigin::session(endpoints) when
        // empty. What it returns must outlive every runtime made.
        std::function<core::HttpClient&(const protocol::RemoteControlPlaneEndpoints&)> session;
        std::shared_ptr<core::WebSocketClient> webSocketSession;
        std::shared_ptr<platform::ConsoleSessionSource> console;
        std::shared_ptr<platform::WindowServer> windowServer;
        std::shared_ptr<platform::PasswordDirectory> passwords;
        core::Clock* clock = &core::defaultClock();
    };

    explicit SystemMacTerminalHostServices(Parts parts);

    std::shared_ptr<MacTerminalHostRuntime> makeRuntime(
        std::shared_ptr<host::HostIdentityStore> identity, host::HostIdentityAccountContext account,
        std::string accountID, std::string hostID,
        std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints) override;

private:
    Parts parts_;
};

}  // namespace lumorra::mackit
