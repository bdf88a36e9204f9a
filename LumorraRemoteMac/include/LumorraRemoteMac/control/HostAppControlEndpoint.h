#pragma once

#include "LumorraRemoteMac/appcontrol/HostAppAccessibility.h"
#include "LumorraRemoteMac/appcontrol/HostAppControlCoordinator.h"
#include "LumorraRemoteMac/appcontrol/HostAppLiveHumanSignals.h"
#include "LumorraRemoteMac/control/HostAgentControlServer.h"
#include "LumorraRemoteMac/control/HostAgentPeerVerifier.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/TaskGroup.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::host {

// App control on a socket of its own inside the method server, for the account signed in to the
// computer harness: at most one server and coordinator, bound to one account. Every activation and
// deactivation runs on the main context, one after another in call order, so a switch of account never
// interleaves with another switch or a stop, and two servers never run at once.
class HostAppControlEndpoint final : public std::enable_shared_from_this<HostAppControlEndpoint> {
public:
    using Bytes = std::vector<std::uint8_t>;
    // Called on the main context once per start.
    using MakeCoordinator = std::function<std::shared_ptr<HostAppControlCoordinator>()>;

    // `<home>/.lumorra/app-control/app-control.sock`; none when it does not fit a socket address
    // (more than 103 UTF-8 bytes), in which case app control is never served.
    static std::optional<std::filesystem::path> socketPath(const std::filesystem::path& home);

    // Multi-session coordinators, each over a new accessibility backend and a new human-signal source
    // on this desktop.
    static MakeCoordinator liveCoordinators(core::asio::any_io_executor main, HostAppAccessibility::Services backend,
                                            HostAppLiveHumanSignals::Desktop signals);

    // Nothing is opened until activate(). Servers accept on `pool`; `diag` takes the line of a failed start.
    static std::shared_ptr<HostAppControlEndpoint> create(core::asio::any_io_executor main,
                                                          core::asio::any_io_executor pool,
                                                          std::optional<std::filesystem::path> path,
                                                          std::shared_ptr<const HostAgentPeerVerifier> verifier,
                                                          MakeCoordinator makeCoordinator,
                                                          std::shared_ptr<HostDiagLog> diag);

    // Serves `account`, replacing the server of another account first (its sessions ended, its socket
    // removed before the new one binds). True when the endpoint then serves exactly that account.
    core::asio::awaitable<bool> activate(std::string account);
    // Stops serving; after an activation still running, stops what it started.
    core::asio::awaitable<void> deactivate();
    // The account served; none while inactive. Main context.
    std::optional<std::string> activeAccount() const;

    // The reply to a frame that is not an app-control request: "unsupported_op" with the request's id.
    static Bytes refusal(std::span<const std::uint8_t> body);

    struct Token {
        explicit Token() = default;
    };
    HostAppControlEndpoint(Token, core::asio::any_io_executor main, core::asio::any_io_executor pool,
                           std::optional<std::filesystem::path> path,
                           std::shared_ptr<const HostAgentPeerVerifier> verifier, MakeCoordinator makeCoordinator,
                           std::shared_ptr<HostDiagLog> diag);

private:
    struct Running {
        std::shared_ptr<HostAgentControlServer> server;
        std::shared_ptr<HostAppControlCoordinator> coordinator;
        std::string account;
    };

    core::asio::awaitable<void> serialized(std::function<void()> operation);
    void activateHere(const std::string& account);
    void stopRunning();

    core::asio::any_io_executor main_;
    core::asio::any_io_executor pool_;
    std::optional<std::filesystem::path> path_;
    std::shared_ptr<const HostAgentPeerVerifier> verifier_;
    MakeCoordinator makeCoordinator_;
    std::shared_ptr<HostDiagLog> diag_;
    std::optional<Running> running_;
    std::shared_ptr<core::TaskGroup> chain_;  // the last operation asked for
};

}  // namespace lumorra::host
