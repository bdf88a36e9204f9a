#pragma once

#include "LumorraCore/async/Promise.h"
#include "LumorraMacKit/harness/AgentBridgeInstalling.h"

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::testing {

// An installer that records each call as "<operation>[ <engine>]", can hold a call until the test
// releases it, fails the calls it is told to, and reports `phases` during installs and program
// preparations. A successful install opens the engine's transaction; commit and rollback close it.
class RecordingAgentBridgeInstaller : public mackit::AgentBridgeInstalling {
public:
    using AgentEngine = mackit::AgentEngine;

    mutable std::vector<std::string> calls;
    // Thrown by every call recorded under the name ("install codex", "cancelAll").
    std::map<std::string, std::exception_ptr> failures;
    std::vector<mackit::AgentBridgeInstallPhase> phases;
    std::set<AgentEngine> open;
    // What inspect answers, for every engine.
    mackit::AgentBridgeLocalStatus status;
    std::set<AgentEngine> programs;
    std::set<AgentEngine> pending;
    std::set<AgentEngine> suspended;
    SignInReceipts receipts;
    std::map<AgentEngine, mackit::AgentBridgeRuntimeUpdateSnapshot> snapshots;
    // Moved on by each cancelAll, before it first waits.
    int cancelGeneration = 0;

    // The next call recorded under the name waits until the promise is settled (a value lets it go
    // on, an error fails it).
    std::shared_ptr<core::Promise<std::monostate>> hold(const std::string& call);

    boost::asio::awaitable<bool> prepareComputerHarness(std::string token, std::string cloudURL) override;
    void releaseComputerHarnessIdentityAndSignOut() override;
    boost::asio::awaitable<void> install(AgentEngine engine, mackit::AgentBridgePairingResponse pairing,
                                         std::optional<std::string> accountIdentifier, Progress progress) override;
    boost::asio::awaitable<void> commit(AgentEngine engine) override;
    boost::asio::awaitable<void> rollback(AgentEngine engine) override;
    boost::asio::awaitable<void> disconnect(AgentEngine engine) override;
    bool hasOpenTransaction(AgentEngine engine) const override { return open.contains(engine); }
    boost::asio::awaitable<void> prepareForAutomaticRefresh(std::optional<std::string> accountIdentifier,
                                                            bool adoptLegacy) override;
    boost::asio::awaitable<std::set<AgentEngine>> suspendForSignOut(std::string accountIdentifier) override;
    boost::asio::awaitable<SignInReceipts> resumeAfterSignInWithReceipts(std::string accountIdentifier) override;
    boost::asio::awaitable<void> prepareRuntimeUpdate(AgentEngine engine, std::string target,
                                                      std::string account) override;
    boost::asio::awaitable<void> activateRuntimeUpdate(AgentEngine engine, std::string target,
                                                       std::string account) override;
    boost::asio::awaitable<void> relaunchIdleLegacyBridges(std::set<AgentEngine> idleEngines,
                                                           std::set<AgentEngine> busyEngines,
                                                           bool grokConnected) override;
    boost::asio::awaitable<void> cancelAll() override;
    mackit::AgentBridgeLocalStatus inspect(AgentEngine engine, bool allowExplicitReconnect) const override;
    std::set<AgentEngine> availablePrograms() const override { return programs; }
    boost::asio::awaitable<void> ensureProgramInstalled(AgentEngine engine, Progress progress) override;
    void restartLaunchAgent(AgentEngine engine) override;
    void restartGrokBridge() override;
    boost::asio::awaitable<void> settleAutomaticAdoptions(std::set<AgentEngine> readyEngines) override;
    boost::asio::awaitable<void> rollbackAutomaticAdoptions() override;
    boost::asio::awaitable<std::set<AgentEngine>> pendingAutomaticAdoptions() override;
    boost::asio::awaitable<std::optional<mackit::AgentBridgeRuntimeUpdateSnapshot>> runtimeUpdateSnapshot(
        AgentEngine engine) override;

    // Names the engines of a set, in order: "claude,codex".
    static std::string names(const std::set<AgentEngine>& engines);

protected:
    // Records the call, waits while it is held, then throws its failure.
    boost::asio::awaitable<void> enter(std::string call);
    void enterNow(const std::string& call);

private:
    std::map<std::string, std::vector<std::shared_ptr<core::Promise<std::monostate>>>> holds_;
};

}  // namespace lumorra::testing
