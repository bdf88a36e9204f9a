/*
 * Stands in for an installer: the operations below write a line of text to `calls`, install
 * nothing, and answer from fields the test has filled in. The asynchronous ones go through
 * enter(), which records, then waits if the test holds that line, then throws if the test has set
 * a failure for it. The restart methods use enterNow(), which records and throws but cannot wait.
 * The exact text of a line is also the key for holds and failures, so changing its wording or
 * spacing breaks every test that names it.
 */
#include "tests/support/RecordingAgentBridgeInstaller.h"

namespace lumorra::testing {

namespace {

std::string named(const char* operation, mackit::AgentEngine engine) {
    return std::string(operation) + " " + std::string(mackit::rawValue(engine));
}

}  // namespace

std::shared_ptr<core::Promise<std::monostate>> RecordingAgentBridgeInstaller::hold(const std::string& call) {
    auto gate = std::make_shared<core::Promise<std::monostate>>();
    // Gates queue up under their name. After two hold("cancelAll") calls the first two cancelAll
    // calls wait, each on its own promise, and a third goes straight through.
    holds_[call].push_back(gate);
    return gate;
}

void RecordingAgentBridgeInstaller::enterNow(const std::string& call) {
    calls.push_back(call);
    // The stored pointer must not be null, as rethrow_exception requires a real exception. The
    // entry stays in the map, so later calls of the same name fail too.
    if (const auto failure = failures.find(call); failure != failures.end()) std::rethrow_exception(failure->second);
}

// Takes the name by value because a coroutine keeps its own copy across the wait, while a
// reference could outlive the caller's string.
boost::asio::awaitable<void> RecordingAgentBridgeInstaller::enter(std::string call) {
    calls.push_back(call);
    if (auto held = holds_.find(call); held != holds_.end() && !held->second.empty()) {
        // The gate is taken off the queue before the wait, so a second call of the same name
        // meanwhile finds the next gate or none. The local copy keeps the promise alive once the
        // queue has let go of it.
        const auto gate = held->second.front();
        held->second.erase(held->second.begin());
        co_await gate->get();
    }
    // Looked up after the wait, so a failure set while the call was held still takes effect.
    if (const auto failure = failures.find(call); failure != failures.end()) std::rethrow_exception(failure->second);
}

std::string RecordingAgentBridgeInstaller::names(const std::set<AgentEngine>& engines) {
    std::string text;
    for (const AgentEngine engine : engines) {
        // The comma goes in front of all but the first name, so an empty set gives an empty text.
        // In relaunch, an empty idle set therefore leaves two spaces in a row in the recorded
        // line.
        if (!text.empty()) text += ",";
        text += mackit::rawValue(engine);
    }
    return text;
}

boost::asio::awaitable<bool> RecordingAgentBridgeInstaller::prepareComputerHarness(std::string, std::string) {
    co_await enter("prepareComputerHarness");
    co_return true;
}

void RecordingAgentBridgeInstaller::releaseComputerHarnessIdentityAndSignOut() {
    // Written straight to `calls`, so neither holds nor failures apply to this name.
    calls.push_back("releaseComputerHarnessIdentityAndSignOut");
}

boost::asio::awaitable<void> RecordingAgentBridgeInstaller::install(AgentEngine engine,
                                                                    mackit::AgentBridgePairingResponse pairing,
                                                                    std::optional<std::string> accountIdentifier,
                                                                    Progress progress) {
    // An install leaves two lines: this one with the pairing details, "-" standing for an absent
    // URL or account, and then "install <engine>". A hold or failure has to use the second.
    calls.push_back("pairing " + pairing.token + " " + pairing.installURL.value_or("-") + " " +
                    accountIdentifier.value_or("-"));
    // The phases are reported before enter(), so a held or failing install has already shown its
    // progress.
    for (const auto& phase : phases) {
        if (progress) progress(phase);
    }
    co_await enter(named("install", engine));
    // Reached once enter() has returned, so a failed install opens no transaction.
    open.insert(engine);
}

boost::asio::awaitable<void> RecordingAgentBridgeInstaller::commit(AgentEngine engine) {
    // A commit that fails leaves the transaction open, because the erase comes after enter().
    co_await enter(named("commit", engine));
    open.erase(engine);
}

boost::asio::awaitable<void> RecordingAgentBridgeInstaller::rollback(AgentEngine engine) {
    // Here the erase comes first, so the transaction counts as closed while the rollback is held
    // and even when it fails.
    open.erase(engine);
    co_await enter(named("rollback", engine));
}

boost::asio::awaitable<void> RecordingAgentBridgeInstaller::disconnect(AgentEngine engine) {
    co_await enter(named("disconnect", engine));
}

boost::asio::awaitable<void> RecordingAgentBridgeInstaller::prepareForAutomaticRefresh(
    std::optional<std::string> accountIdentifier, bool adoptLegacy) {
    co_await enter("refresh " + accountIdentifier.value_or("-") + (adoptLegacy ? " adopt" : " keep"));
}

boost::asio::awaitable<std::set<mackit::AgentEngine>> RecordingAgentBridgeInstaller::suspendForSignOut(
    std::string accountIdentifier) {
    co_await enter("signOut " + accountIdentifier);
    // Read after the wait, so a test can still change the answer while the call is held.
    co_return suspended;
}

boost::asio::awaitable<mackit::AgentBridgeInstalling::SignInReceipts>
RecordingAgentBridgeInstaller::resumeAfterSignInWithReceipts(std::string accountIdentifier) {
    co_await enter("signIn " + accountIdentifier);
    co_return receipts;
}

boost::asio::awaitable<void> RecordingAgentBridgeInstaller::prepareRuntimeUpdate(AgentEngine engine,
                                                                                 std::string target,
                                                                                 std::string account) {
    co_await enter(named("prepareUpdate", engine) + " " + target + " " + account);
}

boost::asio::awaitable<void> RecordingAgentBridgeInstaller::activateRuntimeUpdate(AgentEngine engine,
                                                                                  std::string target,
                                                                                  std::string account) {
    co_await enter(named("activateUpdate", engine) + " " + target + " " + account);
}

boost::asio::awaitable<void> RecordingAgentBridgeInstaller::relaunchIdleLegacyBridges(std::set<AgentEngine> idle,
                                                                                      std::set<AgentEngine> busy,
                                                                                      bool grokConnected) {
    co_await enter("relaunch " + names(idle) + " " + names(busy) + (grokConnected ? " connected" : " disconnected"));
}

boost::asio::awaitable<void> RecordingAgentBridgeInstaller::cancelAll() {
    // The counter moves even when the call then fails.
    ++cancelGeneration;
    co_await enter("cancelAll");
}

mackit::AgentBridgeLocalStatus RecordingAgentBridgeInstaller::inspect(AgentEngine engine,
                                                                      bool allowExplicitReconnect) const {
    // A const method can record because `calls` is mutable. It bypasses enterNow(), so a failure
    // set under this text is not thrown.
    calls.push_back(named("inspect", engine) + (allowExplicitReconnect ? " open" : " closed"));
    return status;
}

boost::asio::awaitable<void> RecordingAgentBridgeInstaller::ensureProgramInstalled(AgentEngine engine,
                                                                                   Progress progress) {
    for (const auto& phase : phases) {
        if (progress) progress(phase);
    }
    // Recorded as "prepareProgram <engine>", not under the method's own name. `programs` is left
    // alone, so availablePrograms() does not change by itself.
    co_await enter(named("prepareProgram", engine));
}

void RecordingAgentBridgeInstaller::restartLaunchAgent(AgentEngine engine) { enterNow(named("restart", engine)); }

void RecordingAgentBridgeInstaller::restartGrokBridge() { enterNow("restart grok"); }

boost::asio::awaitable<void> RecordingAgentBridgeInstaller::settleAutomaticAdoptions(std::set<AgentEngine> ready) {
    co_await enter("settle " + names(ready));
}

boost::asio::awaitable<void> RecordingAgentBridgeInstaller::rollbackAutomaticAdoptions() {
    co_await enter("rollbackAdoptions");
}

boost::asio::awaitable<std::set<mackit::AgentEngine>> RecordingAgentBridgeInstaller::pendingAutomaticAdoptions() {
    co_await enter("pendingAdoptions");
    co_return pending;
}

boost::asio::awaitable<std::optional<mackit::AgentBridgeRuntimeUpdateSnapshot>>
RecordingAgentBridgeInstaller::runtimeUpdateSnapshot(AgentEngine engine) {
    co_await enter(named("snapshot", engine));
    // An engine without an entry gets nullopt, not a default snapshot.
    const auto found = snapshots.find(engine);
    if (found == snapshots.end()) co_return std::nullopt;
    co_return found->second;
}

}  // namespace lumorra::testing
