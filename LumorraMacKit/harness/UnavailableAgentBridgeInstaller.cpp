/*
 * Stands in for the agent bridge installer where there is none. Work that would need a real
 * installer throws, while clean-up and queries that have nothing to act on finish quietly with an
 * empty result. Most of the methods are coroutines, so their error appears when the result is
 * awaited, not when the method is called.
 */
#include "LumorraMacKit/harness/UnavailableAgentBridgeInstaller.h"

#include "LumorraMacKit/engines/BridgeOwnerNotBuiltError.h"

namespace lumorra::mackit {

namespace {

// Declared noreturn because it does nothing but throw; the co_return after a call to it is not
// reached.
[[noreturn]] void unavailable() { throw BridgeOwnerNotBuiltError("agent bridge installer"); }

}  // namespace

boost::asio::awaitable<bool> UnavailableAgentBridgeInstaller::prepareComputerHarness(std::string, std::string) {
    // A different error type from the other methods here, so a caller can tell a missing computer
    // harness from a missing bridge installer.
    throw ComputerHarnessUnavailableError();
    co_return false;
}

boost::asio::awaitable<void> UnavailableAgentBridgeInstaller::install(AgentEngine, AgentBridgePairingResponse,
                                                                      std::optional<std::string>, Progress) {
    unavailable();
    // Not reached, yet needed: co_return is what makes this function a coroutine. Without it the
    // error would be thrown at the call itself, before there is an awaitable to await. The same
    // holds for the methods below that end this way.
    co_return;
}

boost::asio::awaitable<void> UnavailableAgentBridgeInstaller::commit(AgentEngine) {
    unavailable();
    co_return;
}

boost::asio::awaitable<void> UnavailableAgentBridgeInstaller::rollback(AgentEngine) {
    unavailable();
    co_return;
}

boost::asio::awaitable<void> UnavailableAgentBridgeInstaller::disconnect(AgentEngine) {
    unavailable();
    co_return;
}

boost::asio::awaitable<void> UnavailableAgentBridgeInstaller::prepareForAutomaticRefresh(std::optional<std::string>,
                                                                                         bool) {
    unavailable();
    co_return;
}

boost::asio::awaitable<std::set<AgentEngine>> UnavailableAgentBridgeInstaller::suspendForSignOut(std::string) {
    unavailable();
    co_return std::set<AgentEngine>{};
}

boost::asio::awaitable<AgentBridgeInstalling::SignInReceipts>
UnavailableAgentBridgeInstaller::resumeAfterSignInWithReceipts(std::string) {
    unavailable();
    co_return SignInReceipts{};
}

boost::asio::awaitable<void> UnavailableAgentBridgeInstaller::prepareRuntimeUpdate(AgentEngine, std::string,
                                                                                   std::string) {
    unavailable();
    co_return;
}

boost::asio::awaitable<void> UnavailableAgentBridgeInstaller::activateRuntimeUpdate(AgentEngine, std::string,
                                                                                    std::string) {
    unavailable();
    co_return;
}

boost::asio::awaitable<void> UnavailableAgentBridgeInstaller::relaunchIdleLegacyBridges(std::set<AgentEngine>,
                                                                                        std::set<AgentEngine>, bool) {
    // Succeeds without doing anything, as no bridge was installed here that could be relaunched.
    co_return;
}

// Nothing can be in progress, so cancelling has to succeed rather than throw.
boost::asio::awaitable<void> UnavailableAgentBridgeInstaller::cancelAll() { co_return; }

boost::asio::awaitable<void> UnavailableAgentBridgeInstaller::ensureProgramInstalled(AgentEngine, Progress) {
    unavailable();
    co_return;
}

// Not a coroutine: the error is thrown straight at the caller, as in restartGrokBridge().
void UnavailableAgentBridgeInstaller::restartLaunchAgent(AgentEngine) { unavailable(); }

void UnavailableAgentBridgeInstaller::restartGrokBridge() { unavailable(); }

boost::asio::awaitable<void> UnavailableAgentBridgeInstaller::settleAutomaticAdoptions(std::set<AgentEngine>) {
    unavailable();
    co_return;
}

// settleAutomaticAdoptions() throws, but rolling back succeeds: with no adoption pending there is
// nothing to undo.
boost::asio::awaitable<void> UnavailableAgentBridgeInstaller::rollbackAutomaticAdoptions() { co_return; }

boost::asio::awaitable<std::set<AgentEngine>> UnavailableAgentBridgeInstaller::pendingAutomaticAdoptions() {
    co_return std::set<AgentEngine>{};
}

boost::asio::awaitable<std::optional<AgentBridgeRuntimeUpdateSnapshot>>
UnavailableAgentBridgeInstaller::runtimeUpdateSnapshot(AgentEngine) {
    // No value means that there is no runtime update to report on.
    co_return std::nullopt;
}

}  // namespace lumorra::mackit
