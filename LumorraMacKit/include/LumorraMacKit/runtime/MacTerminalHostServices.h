#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/identity/HostIdentityAccountContext.h"
#include "LumorraRemoteProtocol/terminal/TerminalJSON.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::host {
class HostIdentityStore;
}

namespace lumorra::protocol {
class RemoteControlPlaneEndpoints;
}

namespace lumorra::mackit {

// The terminal host of the --terminal-host mode.
class MacTerminalHostRuntime {
public:
    using OnState = std::function<core::asio::awaitable<void>(std::string)>;
    virtual ~MacTerminalHostRuntime() = default;
    // Connects to the terminal manager at `socketPath` with `nonce` and serves; `onState` hears each state.
    virtual core::asio::awaitable<void> start(std::string socketPath, std::string nonce, OnState onState) = 0;
    virtual core::asio::awaitable<void> close() = 0;

    // The UI shell's local requests; the answers are the host's own.
    virtual core::asio::awaitable<void> enable() = 0;
    virtual core::asio::awaitable<protocol::TerminalJSON> localList(std::optional<std::string> cursor) = 0;
    virtual core::asio::awaitable<protocol::TerminalJSON> localStop(std::string ptyID, std::string stopID) = 0;
    virtual core::asio::awaitable<protocol::TerminalJSON> stopAll() = 0;

    // What the console shows may have changed (lock, unlock, a user switch): report it again.
    virtual core::asio::awaitable<void> invalidateOSObservation() = 0;
    virtual core::asio::awaitable<void> setSleeping(bool sleeping) = 0;
};

// Builds a terminal host: its control-plane client over the identity and account, a new terminal-manager
// client and the runtime over both, on the origin's pinned session and `endpoints`.
class MacTerminalHostServices {
public:
    virtual ~MacTerminalHostServices() = default;
    virtual std::shared_ptr<MacTerminalHostRuntime> makeRuntime(
        std::shared_ptr<host::HostIdentityStore> identity, host::HostIdentityAccountContext account,
        std::string accountID, std::string hostID, std::shared_ptr<protocol::RemoteControlPlaneEndpoints> endpoints) = 0;
};

}  // namespace lumorra::mackit
