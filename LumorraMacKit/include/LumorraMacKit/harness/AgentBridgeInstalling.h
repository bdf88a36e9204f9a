#pragma once

#include "LumorraMacKit/engines/AgentBridgeInstallPhase.h"
#include "LumorraMacKit/engines/AgentBridgeLocalStatus.h"
#include "LumorraMacKit/engines/AgentBridgePairingResponse.h"
#include "LumorraMacKit/engines/AgentBridgeRuntimeUpdateSnapshot.h"
#include "LumorraMacKit/engines/AgentEngine.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace lumorra::mackit {

// The agent-bridge installer as the method groups see it: what the bridge and harness methods ask
// of it. Every operation starts on the main context; errors reach the caller unchanged.
class AgentBridgeInstalling {
public:
    using Progress = std::function<void(const AgentBridgeInstallPhase&)>;

    // Which engines came back after a sign-in, and which did not.
    struct SignInReceipts {
        std::set<AgentEngine> resumed;
        std::set<AgentEngine> failed;

        bool operator==(const SignInReceipts&) const = default;
    };

    virtual ~AgentBridgeInstalling();

    // Installs or upgrades and starts the computer runtime for the account token and cloud base
    // URL, on the main context; true when the runtime is ready. Its errors reach the caller unchanged.
    virtual boost::asio::awaitable<bool> prepareComputerHarness(std::string token, std::string cloudURL) = 0;

    // The computer-runtime worker's sign-out: forgets the account and signs the runtime out. Never fails.
    virtual void releaseComputerHarnessIdentityAndSignOut() = 0;

    // Installs and starts the engine's bridge and opens its install transaction; `progress` hears the
    // phases on the main context.
    virtual boost::asio::awaitable<void> install(AgentEngine engine, AgentBridgePairingResponse pairing,
                                                 std::optional<std::string> accountIdentifier, Progress progress) = 0;
    virtual boost::asio::awaitable<void> commit(AgentEngine engine) = 0;
    virtual boost::asio::awaitable<void> rollback(AgentEngine engine) = 0;
    virtual boost::asio::awaitable<void> disconnect(AgentEngine engine) = 0;
    // Whether the engine has an open install transaction.
    virtual bool hasOpenTransaction(AgentEngine engine) const = 0;

    virtual boost::asio::awaitable<void> prepareForAutomaticRefresh(std::optional<std::string> accountIdentifier,
                                                                    bool adoptLegacy) = 0;
    virtual boost::asio::awaitable<std::set<AgentEngine>> suspendForSignOut(std::string accountIdentifier) = 0;
    virtual boost::asio::awaitable<SignInReceipts> resumeAfterSignInWithReceipts(std::string accountIdentifier) = 0;
    virtual boost::asio::awaitable<void> prepareRuntimeUpdate(AgentEngine engine, std::string target,
                                                              std::string account) = 0;
    virtual boost::asio::awaitable<void> activateRuntimeUpdate(AgentEngine engine, std::string target,
                                                               std::string account) = 0;
    // Never fails.
    virtual boost::asio::awaitable<void> relaunchIdleLegacyBridges(std::set<AgentEngine> idleEngines,
                                                                   std::set<AgentEngine> busyEngines,
                                                                   bool grokConnected) = 0;
    // Moves every install generation on before its first suspension; ends once the pending automatic
    // adoptions are rolled back. Never fails.
    virtual boost::asio::awaitable<void> cancelAll() = 0;

    // What the engine's local files and credential show. Never fails.
    virtual AgentBridgeLocalStatus inspect(AgentEngine engine, bool allowExplicitReconnect) const = 0;
    // The engines whose command-line program is present. Never fails.
    virtual std::set<AgentEngine> availablePrograms() const = 0;
    // Makes sure the engine's command-line program is present.
    virtual boost::asio::awaitable<void> ensureProgramInstalled(AgentEngine engine, Progress progress) = 0;

    // Restarts the own job of pi, opencode, antigravity, qvt or kimi through its launch agent; blocks
    // until done.
    virtual void restartLaunchAgent(AgentEngine engine) = 0;
    virtual void restartGrokBridge() = 0;

    // On the service coordinator, one hop each.
    virtual boost::asio::awaitable<void> settleAutomaticAdoptions(std::set<AgentEngine> readyEngines) = 0;
    // Never fails.
    virtual boost::asio::awaitable<void> rollbackAutomaticAdoptions() = 0;
    // Never fails.
    virtual boost::asio::awaitable<std::set<AgentEngine>> pendingAutomaticAdoptions() = 0;
    // Never fails.
    virtual boost::asio::awaitable<std::optional<AgentBridgeRuntimeUpdateSnapshot>> runtimeUpdateSnapshot(
        AgentEngine engine) = 0;
};

}  // namespace lumorra::mackit
