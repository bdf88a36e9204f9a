/*
 * Checks the upkeep work of AgentBridgeInstaller: relaunching idle bridges, activating updates,
 * refreshing, signing in and out, and preparing the computer harness. InstallerHarness supplies
 * the installer with owners that record their calls; a test scripts their answers or failures,
 * finishes a task and compares the records. Calls pile up over a test, so later expectations
 * include the earlier ones. Two generation fences, the installer's and the worker's, decide
 * whether work already begun may go on: cancelAll moves both, a preparation moves only the
 * worker's.
 */
#include "LumorraMacKit/bridges/AgentBridgeInstaller.h"
#include "LumorraMacKit/harness/HarnessMethods.h"
#include "LumorraMacKit/server/NativeErrorCode.h"
#include "tests/bridges/support/InstallerHarness.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/errors/PosixError.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace lumorra::mackit {
namespace {

using Failure = AgentBridgeInstallFailure;
using GrokFailure = GrokBridgeLaunchAgentOperations::Failure;
using Calls = std::vector<std::string>;
using Engines = std::set<AgentEngine>;
using lumorra::testing::TestTask;
using namespace lumorra::mackit::testing;

std::string code(const std::exception_ptr& error) { return lumorra::testing::errorCode(error); }

// The helpers each run one operation to its end and return its exception, or null on success, so a
// test can compare failures without a try block.
struct Maintenance : ::testing::Test, InstallerHarness {
    std::exception_ptr relaunch(Engines idle, Engines busy = {}) {
        TestTask<> task(runtime.main(), installer->relaunchIdleLegacyBridges(std::move(idle), std::move(busy), true));
        return finish(task);
    }
    std::exception_ptr activate(AgentEngine engine) {
        TestTask<> task(runtime.main(), installer->activateRuntimeUpdate(engine, "2.0", "acct"));
        return finish(task);
    }
    std::exception_ptr refresh(std::optional<std::string> account, bool adoptLegacy = true) {
        TestTask<> task(runtime.main(), installer->prepareForAutomaticRefresh(std::move(account), adoptLegacy));
        return finish(task);
    }
    std::uint64_t workerGeneration() { return worker->fence().read(); }
};

// Blocking owner calls on a thread of their own, so that the test can hold one.
struct ThreadedMaintenance : ::testing::Test, InstallerHarness {
    ThreadedMaintenance() : InstallerHarness(1) {}
};

TEST_F(Maintenance, AFailedGrokRelaunchWaits900SecondsAndASuccessClearsTheWait) {
    // The failure does not reach the caller: relaunch still returns null, and only the retry time
    // tells of it.
    grok->script.fail("relaunchIfLegacy", std::make_exception_ptr(core::PosixError(EIO)));
    const core::ContinuousPoint start = clock.continuous();
    ASSERT_EQ(relaunch({AgentEngine::grok}), nullptr);
    EXPECT_EQ(installer->grokRelaunchRetryAt(), start + std::chrono::seconds(900));

    // One second short of the limit, so the agent's record must still hold just the first call.
    clock.advance(std::chrono::seconds(899));
    ASSERT_EQ(relaunch({AgentEngine::grok}), nullptr);
    EXPECT_EQ(grok->script.calls(), Calls{"relaunchIfLegacy(true)"});

    // Brings the clock to exactly start + 900 seconds, which already counts as due.
    clock.advance(std::chrono::seconds(1));
    // A null exception takes the scripted failure away again.
    grok->script.fail("relaunchIfLegacy", nullptr);
    ASSERT_EQ(relaunch({AgentEngine::grok}), nullptr);
    EXPECT_EQ(grok->script.calls(), (Calls{"relaunchIfLegacy(true)", "relaunchIfLegacy(true)"}));
    EXPECT_EQ(installer->grokRelaunchRetryAt(), std::nullopt);
    // The manager was asked on all three passes, also on the one at 899 seconds that went no
    // further, so the update check comes before the wait.
    EXPECT_EQ(manager->script.calls(), Calls(3, "runtimeUpdateSnapshot(grok)"));
}

TEST_F(Maintenance, APendingGrokRuntimeUpdateSkipsTheRelaunch) {
    // An update is pending when the two versions differ. 2.0 against 1.0 skips the relaunch and
    // sets no retry time, while 2.0 against 2.0, or no snapshot at all, lets it through; those two
    // passes make the two calls counted at the end.
    manager->snapshot = AgentBridgeRuntimeUpdateSnapshot{"2.0", "1.0"};
    ASSERT_EQ(relaunch({AgentEngine::grok}), nullptr);
    EXPECT_TRUE(grok->script.calls().empty());
    EXPECT_EQ(installer->grokRelaunchRetryAt(), std::nullopt);

    for (const auto& snapshot : {std::optional<AgentBridgeRuntimeUpdateSnapshot>(AgentBridgeRuntimeUpdateSnapshot{"2.0", "2.0"}),
                                 std::optional<AgentBridgeRuntimeUpdateSnapshot>()}) {
        manager->snapshot = snapshot;
        ASSERT_EQ(relaunch({AgentEngine::grok}), nullptr);
    }
    EXPECT_EQ(grok->script.calls().size(), 2u);
}

TEST_F(Maintenance, OnlyTheSupervisedEnginesGoToTheManagerAndItsErrorsAreSwallowed) {
    // kimi is not one of the manager's engines, and with nothing left to pass on the manager is
    // not called at all.
    ASSERT_EQ(relaunch({AgentEngine::kimi}), nullptr);
    EXPECT_TRUE(manager->script.calls().empty());
    EXPECT_TRUE(grok->script.calls().empty());

    manager->script.fail("relaunchLegacyEngines", std::make_exception_ptr(core::PosixError(EIO)));
    // The idle and busy sets are filtered separately: kimi drops out of the first and pi out of
    // the second, leaving claude and codex. The scripted failure stays in force for the next call
    // too, and both still return null.
    ASSERT_EQ(relaunch({AgentEngine::claude, AgentEngine::kimi}, {AgentEngine::codex, AgentEngine::pi}), nullptr);
    ASSERT_EQ(relaunch({}, {AgentEngine::cursor}), nullptr);
    EXPECT_EQ(manager->script.calls(),
              (Calls{"relaunchLegacyEngines([claude],[codex])", "relaunchLegacyEngines([],[cursor])"}));
}

TEST_F(Maintenance, ActivationRestartsTheEnginesOwnJobUnderTheFence) {
    for (const AgentEngine engine : kAllAgentEngines) {
        SCOPED_TRACE(rawValue(engine));
        ASSERT_EQ(activate(engine), nullptr);
        EXPECT_EQ(manager->script.calls().back(), "activateRuntimeUpdate(" + std::string(rawValue(engine)) + ",2.0,acct)");
    }
    // The loop activated every engine, yet each job shows a single restart, so activating one
    // engine does not restart the job of another.
    for (const auto& [engine, owner] : agents) EXPECT_EQ(owner->script.calls(), Calls{"restart()"}) << rawValue(engine);
    EXPECT_EQ(grok->script.calls(), Calls{"restart()"});

    // Errors pass unchanged: the manager's, and a restart's after the manager's activation.
    grok->script.fail("restart", std::make_exception_ptr(GrokFailure(GrokFailure::Case::plistMissing)));
    // The caller gets the launch agent's own error here, unlike restartGrokBridge, which turns it
    // into an install failure.
    EXPECT_EQ(code(activate(AgentEngine::grok)), GrokFailure(GrokFailure::Case::plistMissing).code());
    manager->script.fail("prepareRuntimeUpdate", std::make_exception_ptr(core::PosixError(ENOSPC)));
    TestTask<> prepare(runtime.main(), installer->prepareRuntimeUpdate(AgentEngine::qvt, "2.0", "acct"));
    EXPECT_EQ(code(finish(prepare)), core::PosixError(ENOSPC).code());
}

TEST_F(Maintenance, AfterCancelAllAnUpdateOfTheOldGenerationFailsBeforeTheManagerIsAsked) {
    // Both read the generation, then cancelAll moves it before their manager steps run.
    TestTask<> activation(runtime.main(), installer->activateRuntimeUpdate(AgentEngine::kimi, "2.0", "acct"));
    TestTask<> preparation(runtime.main(), installer->prepareRuntimeUpdate(AgentEngine::claude, "2.0", "acct"));
    // Started last on purpose: the two updates have to hold the old generation by the time it
    // moves.
    TestTask<> cancel(runtime.main(), installer->cancelAll());
    EXPECT_TRUE(core::isCancellation(finish(activation)));
    EXPECT_TRUE(core::isCancellation(finish(preparation)));
    EXPECT_EQ(finish(cancel), nullptr);
    // The rollback is the only recorded call, so neither update got as far as the manager.
    EXPECT_EQ(manager->script.calls(), Calls{"rollbackAutomaticAdoptions()"});
    EXPECT_TRUE(agent(AgentEngine::kimi).script.calls().empty());
    EXPECT_EQ(installer->generationFence().read(), 1u);
    EXPECT_EQ(workerGeneration(), 1u);
}

TEST_F(ThreadedMaintenance, CancelAllMovesBothFencesAtOnceAndEndsAfterTheAdoptionRollback) {
    // With the rollback held, cancelAll cannot finish, so the fences read below must have moved
    // before it. Work in progress is thus stopped without waiting for the rollback.
    manager->script.hold("rollbackAutomaticAdoptions");
    TestTask<> cancel(runtime.main(), installer->cancelAll());
    drive([&] { return manager->script.waiting("rollbackAutomaticAdoptions") == 1; });
    EXPECT_EQ(installer->generationFence().read(), 1u);
    EXPECT_EQ(worker->fence().read(), 1u);

    // The main context keeps serving while the rollback is held.
    bool served = false;
    // If the rollback ran on the main context, this would not be served until the release.
    core::asio::post(runtime.main(), [&served] { served = true; });
    drive([&] { return served; });
    EXPECT_FALSE(cancel.done());

    manager->script.release("rollbackAutomaticAdoptions");
    EXPECT_EQ(finish(cancel), nullptr);
}

// Only a bootstrap failure keeps its number, 5 becoming processFailed(5, ""). The other errors in
// the table, grok's own or not, all become processLaunchFailed.
TEST_F(Maintenance, RestartingGrokThrowsAnInstallFailure) {
    const struct {
        const char* name;
        std::exception_ptr error;
        std::optional<Failure> failure;
    } cases[] = {
        {"restarted", nullptr, std::nullopt},
        {"job file missing", std::make_exception_ptr(GrokFailure(GrokFailure::Case::plistMissing)),
         Failure(Failure::Case::processLaunchFailed)},
        {"not installable", std::make_exception_ptr(GrokFailure(GrokFailure::Case::executableNotInstallable)),
         Failure(Failure::Case::processLaunchFailed)},
        {"bootstrap", std::make_exception_ptr(GrokFailure::bootstrapFailed(5)), Failure::processFailed(5, "")},
        {"other", std::make_exception_ptr(core::PosixError(EIO)), Failure(Failure::Case::processLaunchFailed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on every round, null included, so that no failure is left over from the round
        // before.
        grok->script.fail("restart", c.error);
        std::exception_ptr error;
        try {
            installer->restartGrokBridge();
        } catch (...) {
            error = std::current_exception();
        }
        // A restart that did not throw leaves error null, which has to compare equal to the empty
        // failure of the first row.
        EXPECT_EQ(failureOf(error), c.failure);
    }
}

// A false from the worker is an answer and not an error, so the task succeeds both times. The last
// argument of each recorded call is the worker generation, 1 and then 2, while the installer's own
// fence stays at 0.
TEST_F(Maintenance, PreparingTheComputerRuntimeTakesANewWorkerGenerationAndAnswersTheWorkersBoolean) {
    for (const bool ready : {true, false}) {
        worker->ready = ready;
        TestTask<bool> task(runtime.main(), installer->prepareComputerHarness("tok", "https://cloud"));
        ASSERT_EQ(finish(task), nullptr);
        EXPECT_EQ(task.value(), ready);
    }
    EXPECT_EQ(worker->script.calls(), (Calls{"prepare(tok,https://cloud,1)", "prepare(tok,https://cloud,2)"}));
    EXPECT_EQ(installer->generationFence().read(), 0u);
}

// A late cancellation must not stop newer work, so it moves the fence only from the generation its
// own preparation took. In the first round the preparation takes 1 and the cancellation moves the
// fence to 2. In the second it takes 3, the test moves the fence to 4, and the cancellation leaves
// it there.
TEST_F(ThreadedMaintenance, ACancelledPreparationMovesTheWorkerFenceOnlyWhileItStillHoldsItsGeneration) {
    for (const bool movedMeanwhile : {false, true}) {
        SCOPED_TRACE(movedMeanwhile);
        worker->script.hold("prepare");
        const std::uint64_t before = worker->fence().read();
        TestTask<bool> task(runtime.main(), installer->prepareComputerHarness("tok", "https://cloud"));
        drive([&] { return worker->script.waiting("prepare") == 1; });
        const std::uint64_t generation = before + 1;
        if (movedMeanwhile) {
            // The preparation is on another thread at this point, so the generation may be written
            // only under the fence's lock.
            const std::scoped_lock hold(worker->fence().lock);
            worker->fence().generation = generation + 1;
        }
        task.cancel();
        // In the second round this already holds before the cancellation is handled, so the check
        // at the end of the loop matters there: a wrongful move would show 5.
        drive([&] { return worker->fence().read() == generation + 1; });
        worker->script.release("prepare");
        ASSERT_EQ(finish(task), nullptr);
        // The worker found its generation gone and abandoned the work.
        EXPECT_FALSE(task.value());
        EXPECT_EQ(worker->fence().read(), generation + 1);
    }
}

TEST_F(Maintenance, ARefreshAdoptsInOrderAndUndoesTheAdoptionsWhenAStepFails) {
    // This ownership is what makes the refresh import grok's older credentials.
    grok->ownership = GrokBridgeLaunchAgentOperations::AppWrapper{};
    ASSERT_EQ(refresh(std::nullopt), nullptr);
    // A dash stands for the missing account. The three adoptions come first and the managed
    // service after them; without an account no independent job is started.
    EXPECT_EQ(manager->script.calls(),
              (Calls{"adoptLegacyIfNeeded(claude,-)", "adoptLegacyIfNeeded(codex,-)", "adoptLegacyIfNeeded(cursor,-)",
                     "ensureManagedServiceRunning(device-1,-,device-0)"}));
    EXPECT_EQ(credentials->script.calls(), Calls{"importLegacyIfNeeded(grok)"});
    EXPECT_TRUE(independentStarts.empty());

    // With an account its independent jobs start; without adoption only the managed service is kept.
    ASSERT_EQ(refresh("acct", false), nullptr);
    EXPECT_EQ(manager->script.calls().back(), "ensureManagedServiceRunning(device-1,acct,device-0)");
    EXPECT_EQ(independentStarts, Calls{home.path().string() + ",acct"});

    // A grok job not run by the app's wrapper imports nothing.
    grok->ownership = std::nullopt;
    manager->adoptionFails = AgentEngine::codex;
    // Marks where the next refresh begins in the growing record, so that only its own calls are
    // compared.
    const std::size_t before = manager->script.calls().size();
    EXPECT_EQ(code(refresh("acct")), "?");
    const Calls calls = manager->script.calls();
    // The failure at codex ends the refresh: cursor is not adopted, the managed service is not
    // started, and the rollback undoes what claude had gained.
    EXPECT_EQ(Calls(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
              (Calls{"adoptLegacyIfNeeded(claude,acct)", "adoptLegacyIfNeeded(codex,acct)", "rollbackAutomaticAdoptions()"}));
    // These are the imports of the first two refreshes, so the import does not depend on
    // adoptLegacy. This refresh added none.
    EXPECT_EQ(credentials->script.calls().size(), 2u);
    EXPECT_EQ(independentStarts.size(), 1u);

    manager->adoptionFails.reset();
    independentStartFailure = std::make_exception_ptr(core::PosixError(EACCES));
    // The rollback is asked for even though this refresh adopted nothing itself.
    EXPECT_EQ(code(refresh("acct", false)), core::PosixError(EACCES).code());
    EXPECT_EQ(manager->script.calls().back(), "rollbackAutomaticAdoptions()");
}

TEST_F(Maintenance, SignOutAsksTheManagerThenEachLaunchAgentAndStopsAtTheFirstFailure) {
    // An empty set is a success that says nothing was running, not a failure.
    TestTask<Engines> nothing(runtime.main(), installer->suspendForSignOut("acct"));
    ASSERT_EQ(finish(nothing), nullptr);
    EXPECT_TRUE(nothing.value().empty());

    manager->suspended = {AgentEngine::claude};
    grok->suspended = true;
    agent(AgentEngine::pi).suspended = true;
    TestTask<Engines> stopped(runtime.main(), installer->suspendForSignOut("acct"));
    ASSERT_EQ(finish(stopped), nullptr);
    // The answer joins the manager's engines with those of the launch agents that did stop
    // something.
    EXPECT_EQ(stopped.value(), (Engines{AgentEngine::claude, AgentEngine::grok, AgentEngine::pi}));

    agent(AgentEngine::kimi).script.fail("suspend", std::make_exception_ptr(core::PosixError(EIO)));
    TestTask<Engines> failing(runtime.main(), installer->suspendForSignOut("acct"));
    EXPECT_EQ(code(finish(failing)), core::PosixError(EIO).code());
    // On this third sign-out grok and kimi are asked for the third time, but the four agents after
    // kimi stay at two calls. The order is therefore manager, grok, kimi and then the rest.
    EXPECT_EQ(grok->script.calls().size(), 3u);
    EXPECT_EQ(agent(AgentEngine::kimi).script.calls().size(), 3u);
    for (const AgentEngine engine : {AgentEngine::opencode, AgentEngine::antigravity, AgentEngine::qvt, AgentEngine::pi}) {
        EXPECT_EQ(agent(engine).script.calls(), Calls(2, "suspend(acct)")) << rawValue(engine);
    }

    manager->script.fail("suspendForSignOut", std::make_exception_ptr(core::PosixError(EIO)));
    TestTask<Engines> refused(runtime.main(), installer->suspendForSignOut("acct"));
    EXPECT_EQ(code(finish(refused)), core::PosixError(EIO).code());
    // The manager comes first, so its failure leaves grok at three calls.
    EXPECT_EQ(grok->script.calls().size(), 3u);
}

TEST_F(Maintenance, SignInCollectsEveryAgentsAnswerAndConfirmsTheManagersEngines) {
    using Receipts = AgentBridgeInstaller::SignInReceipts;
    const auto signIn = [this] {
        TestTask<Receipts> task(runtime.main(), installer->resumeAfterSignInWithReceipts("acct"));
        EXPECT_EQ(finish(task), nullptr);
        // The value is read only from a finished task without an error; otherwise the empty
        // receipts fail the caller's comparison.
        return task.done() && !task.error() ? task.value() : Receipts{};
    };
    agent(AgentEngine::qvt).script.fail("resume", std::make_exception_ptr(core::PosixError(EIO)));
    agent(AgentEngine::pi).resumed = true;
    // The first set holds the engines that came back and the second those that did not. The
    // failure at qvt neither ends the sign-in nor keeps pi from being resumed.
    EXPECT_EQ(signIn(), (Receipts{{AgentEngine::pi}, {AgentEngine::qvt}}));
    // The manager resumed no engine, so it is asked neither to run its service nor to confirm
    // anything.
    EXPECT_EQ(manager->script.calls(), Calls{"resumeAfterSignIn(acct)"});

    manager->resumed = {AgentEngine::claude, AgentEngine::codex};
    // The confirmation, not the list of resumed engines, decides: both were resumed, but claude
    // goes to the second set because only codex was confirmed. The failing service start scripted
    // next does not prevent that confirmation.
    manager->confirmation = {{AgentEngine::codex}, {AgentEngine::claude}};
    manager->script.fail("ensureManagedServiceRunning", std::make_exception_ptr(core::PosixError(EIO)));
    EXPECT_EQ(signIn(), (Receipts{{AgentEngine::codex, AgentEngine::pi}, {AgentEngine::claude, AgentEngine::qvt}}));
    EXPECT_EQ(manager->script.calls(),
              (Calls{"resumeAfterSignIn(acct)", "resumeAfterSignIn(acct)",
                     "ensureManagedServiceRunning(device-1,acct,device-0)", "confirmResumed([claude,codex])"}));

    manager->script.fail("resumeAfterSignIn", std::make_exception_ptr(core::PosixError(EIO)));
    TestTask<Receipts> refused(runtime.main(), installer->resumeAfterSignInWithReceipts("acct"));
    EXPECT_EQ(code(finish(refused)), core::PosixError(EIO).code());
    // Still two calls from the earlier sign-ins: a manager that fails ends the sign-in before the
    // launch agents are asked.
    EXPECT_EQ(agent(AgentEngine::pi).script.calls().size(), 2u);
}

// The harness group over this installer, as the server builds it.
NativeMethodTable harnessTable(AgentBridgeInstaller& installer, core::asio::any_io_executor blocking) {
    // The empty deleter only borrows the installer, which belongs to the fixture, so the table
    // must not be used after the fixture is gone.
    std::shared_ptr<AgentBridgeInstalling> shared(&installer, [](AgentBridgeInstalling*) {});
    return HarnessMethods::handlers([shared] { return shared; }, [] { return std::optional<std::string>(); },
                                    [] { return std::shared_ptr<NativeAppControlHosting>(); }, std::move(blocking));
}

TEST_F(ThreadedMaintenance, TheHarnessPrepareMethodReachesTheWorkerWithItsNewGeneration) {
    const NativeMethodTable table = harnessTable(*installer, runtime.blocking());
    const NativeJSON params = NativeJSON::Object{{"token", "tok"}, {"cloudURL", protocol::RemoteControlPlaneEndpoints::primaryURL()}};
    TestTask<NativeJSON> prepared(runtime.main(), table.at("harness.prepare")(params, NativeEvents{}));
    ASSERT_EQ(finish(prepared), nullptr);
    EXPECT_EQ(prepared.value(), NativeJSON(NativeJSON::Object{{"changed", true}}));
    EXPECT_EQ(worker->script.calls(), Calls{"prepare(tok," + protocol::RemoteControlPlaneEndpoints::primaryURL() + ",1)"});

    worker->script.hold("prepare");
    TestTask<NativeJSON> cancelled(runtime.main(), table.at("harness.prepare")(params, NativeEvents{}));
    drive([&] { return worker->script.waiting("prepare") == 1; });
    cancelled.cancel();
    // The first call took generation 1 and this one took 2, so the cancellation moves the fence to
    // 3. It shows that a cancelled method call reaches the worker's fence.
    drive([&] { return worker->fence().read() == 3u; });
    worker->script.release("prepare");
    finish(cancelled);
    EXPECT_EQ(worker->fence().read(), 3u);
}

}  // namespace
}  // namespace lumorra::mackit
