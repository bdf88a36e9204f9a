/*
 * Builds an AgentBridgeInstaller whose owners are recording doubles, and runs its coroutines from
 * the test thread. The constructor attaches the manual clock to the runtime's contexts, then
 * passes the installer the same shared doubles the harness exposes, so a test can script them
 * before or during an operation. Each operation starts a task on the main executor, drives the
 * contexts until it is done and returns its error instead of throwing. failureOf then picks the
 * typed install failure out of that error.
 */
#include "tests/bridges/support/InstallerHarness.h"

#include "LumorraCore/testing/RunUntil.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lumorra::mackit::testing {

namespace {

// Completes at once without installing anything, so an operation goes straight on to the recorded
// owners.
class NoProgramInstaller : public AgentProgramInstalling {
public:
    core::asio::awaitable<void> ensureInstalled(AgentEngine, Progress) override { co_return; }
};

}  // namespace

void HookedServiceManager::installAndEnable(AgentEngine engine, const std::string& token,
                                            const std::string& accountDeviceId,
                                            const std::optional<std::string>& accountIdentifier,
                                            const std::optional<std::filesystem::path>& cursorAgentCommand) {
    RecordingAgentBridgeServiceManager::installAndEnable(engine, token, accountDeviceId, accountIdentifier,
                                                         cursorAgentCommand);
    // The hook runs after the call is recorded and after any hold on it ends. A scripted failure
    // throws out of the base call, so the hook is then skipped.
    if (duringInstall) duringInstall();
}

bool HookedServiceManager::adoptLegacyIfNeeded(AgentEngine engine, const std::optional<std::string>& accountIdentifier) {
    const bool adopted = RecordingAgentBridgeServiceManager::adoptLegacyIfNeeded(engine, accountIdentifier);
    // The base call comes first so that a refused adoption is still recorded. An empty
    // adoptionFails equals no engine, so by default nothing is refused.
    if (adoptionFails == engine) throw std::runtime_error("adoption refused");
    return adopted;
}

void HookedGrokLaunchAgent::install() {
    RecordingGrokBridgeLaunchAgent::install();
    if (duringInstall) duringInstall();
}

InstallerHarness::InstallerHarness(unsigned blockingThreads)
    : runtime(0, blockingThreads), threaded_(blockingThreads > 0) {
    // A blocking thread runs its own context; the test thread must not run it too, or it could block
    // on a held call itself.
    clock.attach(runtime.mainContext());
    clock.attach(runtime.workerContext());
    if (!threaded_) clock.attach(runtime.blockingContext());

    // Kimi-style, qvt and managed RPC agents are looked up in this map with at(), so an engine
    // left out here makes the lookup throw std::out_of_range.
    for (const AgentEngine engine :
         {AgentEngine::kimi, AgentEngine::opencode, AgentEngine::antigravity, AgentEngine::qvt, AgentEngine::pi}) {
        agents.emplace(engine, std::make_shared<RecordingBridgeLaunchAgent>());
    }
    using Basis = AgentBridgeInstaller::LaunchAgentBasis;
    AgentBridgeInstaller::Options options;
    options.layout = AgentBridgeFileLayout{home.path()};
    options.serviceManager = manager;
    options.cursorAgentInstaller = cursor;
    options.programInstaller = std::make_shared<NoProgramInstaller>();
    options.accountDeviceId = "device-1";
    options.keychainPreviousAccountDeviceId = "device-0";
    options.computerHarnessWorker = worker;
    options.credentials = credentials;
    // The installer gets a plain pointer to the clock, and the callbacks below capture this
    // harness, so neither may go away before the installer does.
    options.clock = &clock;
    options.launchAgents.grok = [this](const Basis&, const auto&) { return grok; };
    options.launchAgents.kimiStyle = [this](const Basis&, AgentEngine engine, bool) { return agents.at(engine); };
    options.launchAgents.qvt = [this](const Basis&) { return agents.at(AgentEngine::qvt); };
    // Every managed RPC agent is answered with the double kept for pi, whichever agent is asked
    // for.
    options.launchAgents.managedRpc = [this](const Basis&, const BridgeExecAgent&) {
        return agents.at(AgentEngine::pi);
    };
    options.startIndependentJobs = [this](const std::filesystem::path& homeDirectory, const std::string& account,
                                          const std::shared_ptr<BridgeCredentialStoring>&) {
        // The start is recorded before the failure is thrown, so a test can count the refused
        // starts as well.
        independentStarts.push_back(homeDirectory.string() + "," + account);
        if (independentStartFailure) std::rethrow_exception(independentStartFailure);
    };
    installer = std::make_unique<AgentBridgeInstaller>(runtime.blocking(), std::move(options));
}

// The installer goes first because its callbacks use the harness's fields. By default phases,
// declared after it, would be destroyed before it.
InstallerHarness::~InstallerHarness() { installer.reset(); }

// Moves the generation on under the fence's own lock, so work that carries an earlier number no
// longer matches: work begun at 4 finds 5.
void InstallerHarness::advanceFence() {
    const std::scoped_lock hold(installer->generationFence().lock);
    ++installer->generationFence().generation;
}

void InstallerHarness::drive(const std::function<bool()>& done) {
    if (!threaded_) {
        clock.runUntilIdle();
        // Nothing is left to run at this point, so a task still waiting, for example on a held
        // asynchronous call, fails the test here instead of hanging it.
        EXPECT_TRUE(done());
        return;
    }
    lumorra::testing::runUntil(runtime.mainContext(), done);
}

// The token is fixed as "tok" and the account as "acct", which is what the recorded calls show.
// Phases are appended, so those of an earlier install stay in the list.
std::exception_ptr InstallerHarness::install(AgentEngine engine, std::optional<std::string> installURL) {
    lumorra::testing::TestTask<> task(
        runtime.main(), installer->install(engine, AgentBridgePairingResponse{"tok", std::move(installURL)}, "acct",
                                           [this](const AgentBridgeInstallPhase& phase) { phases.push_back(phase); }));
    return finish(task);
}

std::exception_ptr InstallerHarness::commit(AgentEngine engine) {
    lumorra::testing::TestTask<> task(runtime.main(), installer->commit(engine));
    return finish(task);
}

std::exception_ptr InstallerHarness::rollback(AgentEngine engine) {
    lumorra::testing::TestTask<> task(runtime.main(), installer->rollback(engine));
    return finish(task);
}

std::exception_ptr InstallerHarness::disconnect(AgentEngine engine) {
    lumorra::testing::TestTask<> task(runtime.main(), installer->disconnect(engine));
    return finish(task);
}

// A null error and an exception of another type both give an empty result, so a test that must
// tell them apart has to look at the error itself.
std::optional<AgentBridgeInstallFailure> failureOf(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const AgentBridgeInstallFailure& failure) {
        return failure;
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace lumorra::mackit::testing
