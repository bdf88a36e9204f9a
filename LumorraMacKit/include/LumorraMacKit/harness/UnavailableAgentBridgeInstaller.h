#pragma once

#include "LumorraCore/errors/Error.h"
#include "LumorraMacKit/harness/AgentBridgeInstalling.h"

namespace lumorra::mackit {

// What preparing the computer runtime fails with in a build that has no installer for it.
class ComputerHarnessUnavailableError : public core::Error {
public:
    ComputerHarnessUnavailableError() : Error("ComputerHarnessUnavailableError.unavailable") {}
    std::string typeName() const override { return "ComputerHarnessUnavailableError"; }
    std::string description() const override { return "unavailable"; }
};

// The installer of a build without the agent-bridge and computer-runtime installers: preparing the
// runtime fails with ComputerHarnessUnavailableError, every other operation that acts fails with
// BridgeOwnerNotBuiltError, and what cannot fail answers that nothing is there (no transaction, no
// program, no adoption, no snapshot, a status with nothing found). As nothing was ever prepared
// there is nothing to sign out or cancel.
class UnavailableAgentBridgeInstaller final : public AgentBridgeInstalling {
public:
    boost::asio::awaitable<bool> prepareComputerHarness(std::string token, std::string cloudURL) override;
    void releaseComputerHarnessIdentityAndSignOut() override {}

    boost::asio::awaitable<void> install(AgentEngine engine, AgentBridgePairingResponse pairing,
                                         std::optional<std::string> accountIdentifier, Progress progress) override;
    boost::asio::awaitable<void> commit(AgentEngine engine) override;
    boost::asio::awaitable<void> rollback(AgentEngine engine) override;
    boost::asio::awaitable<void> disconnect(AgentEngine engine) override;
    bool hasOpenTransaction(AgentEngine) const override { return false; }
    boost::asio::awaitable<void> prepareForAutomaticRefresh(std::optional<std::string> accountIdentifier,
                                                            bool adoptLegacy) override;
    boost::asio::awaitable<std::set<AgentEngine>> suspendForSignOut(std::string accountIdentifier) override;
    boost::asio::awaitable<SignInReceipts> resumeAfterSignInWithReceipts(std::string accountIdentifier) override;
    boost::asio::awaitable<void> prepareRuntimeUpdate(AgentEngine engine, std::string target,
                                                      std::string account) override;
    boost::asio::awaitable<void> activateRuntimeUpdate(AgentEngine engine, std::string target,
                                                       std::string account) override;
    boost::asio::awaitable<void> relaunchIdleLegacyBridges(std::set<AgentEngine>, std::set<AgentEngine>,
                                                           bool) override;
    boost::asio::awaitable<void> cancelAll() override;
    AgentBridgeLocalStatus inspect(AgentEngine, bool) const override { return {}; }
    std::set<AgentEngine> availablePrograms() const override { return {}; }
    boost::asio::awaitable<void> ensureProgramInstalled(AgentEngine engine, Progress progress) override;
    void restartLaunchAgent(AgentEngine engine) override;
    void restartGrokBridge() override;
    boost::asio::awaitable<void> settleAutomaticAdoptions(std::set<AgentEngine> readyEngines) override;
    boost::asio::awaitable<void> rollbackAutomaticAdoptions() override;
    boost::asio::awaitable<std::set<AgentEngine>> pendingAutomaticAdoptions() override;
    boost::asio::awaitable<std::optional<AgentBridgeRuntimeUpdateSnapshot>> runtimeUpdateSnapshot(
        AgentEngine engine) override;
};

}  // namespace lumorra::mackit
