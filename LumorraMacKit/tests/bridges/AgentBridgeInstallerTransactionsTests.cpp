/*
 * Drives an agent bridge installer through install, commit, rollback and disconnect, with
 * recording doubles in place of the parts that do the work. Kimi, opencode, antigravity, qvt and
 * pi go to a launch agent of their own; claude, codex and cursor go to one shared manager; grok
 * has its own double plus a credentials writer. A typical test scripts a failure or moves the
 * fence, runs an operation, then compares the returned error, the recorded call strings and
 * whether the engine's transaction is open. Call logs grow through a test, and a scripted failure
 * stays in force until it is replaced or cleared with nullptr.
 */
#include "LumorraMacKit/bridges/AgentBridgeInstaller.h"
#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/bridges/CursorAgentCLIInstallError.h"
#include "tests/bridges/support/InstallerHarness.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/AsyncTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace lumorra::mackit {
namespace {

using Failure = AgentBridgeInstallFailure;
using Phase = AgentBridgeInstallPhase;
using Snapshot = BridgeLaunchAgentOperations::Snapshot;
using Calls = std::vector<std::string>;
using lumorra::testing::TestTask;
using namespace lumorra::mackit::testing;

// The running flag shows up in the recorded call, as in "rollback(true)", so giving successive
// installs different values tells which snapshot was restored.
Snapshot snapshotRunning(bool running) {
    Snapshot snapshot;
    snapshot.wasRunning = running;
    return snapshot;
}

// GoogleTest builds a new fixture for each test, so call logs and scripted failures do not carry
// over from one test to the next.
struct Transactions : ::testing::Test, InstallerHarness {};

// Comparing codes lets a test check that an error came through unchanged, where failureOf is used
// for errors mapped to an install failure.
std::string code(const std::exception_ptr& error) { return lumorra::testing::errorCode(error); }

TEST_F(Transactions, EachLaunchAgentEngineInstallsThroughItsOwnAgentAndItsOtherErrorsPassUnchanged) {
    for (const AgentEngine engine :
         {AgentEngine::kimi, AgentEngine::opencode, AgentEngine::antigravity, AgentEngine::qvt, AgentEngine::pi}) {
        SCOPED_TRACE(rawValue(engine));
        ASSERT_EQ(install(engine), nullptr);
        EXPECT_TRUE(open(engine));
        EXPECT_EQ(agent(engine).script.calls(), Calls{"install(tok,device-1,acct)"});

        // After a failed install the agent has put the previous state back itself: nothing is kept.
        agent(engine).script.fail("install", std::make_exception_ptr(core::PosixError(EIO)));
        // Closes the first transaction. Left open, it would make the next install restore its
        // snapshot first and add a rollback call to the log.
        ASSERT_EQ(commit(engine), nullptr);
        EXPECT_EQ(code(install(engine)), core::PosixError(EIO).code());
        EXPECT_FALSE(open(engine));
        ASSERT_EQ(rollback(engine), nullptr);
        // The log still holds two installs and no rollback, so the successful rollback above never
        // reached the agent. The extra parentheses stop the preprocessor from splitting the braced
        // list at its commas.
        EXPECT_EQ(agent(engine).script.calls(), (Calls{"install(tok,device-1,acct)", "install(tok,device-1,acct)"}));
    }
    EXPECT_TRUE(manager->script.calls().empty());
    EXPECT_TRUE(grok->script.calls().empty());
}

// Each install here leaves its transaction open, so the next one must first put the earlier state
// back. Otherwise the second snapshot would record the state left by the first install, and the
// original state would be lost.
TEST_F(Transactions, AnUncommittedSnapshotIsRestoredBeforeTheNextInstallAndAFailedRestoreKeepsIt) {
    RecordingBridgeLaunchAgent& kimi = agent(AgentEngine::kimi);
    kimi.before = snapshotRunning(true);
    ASSERT_EQ(install(AgentEngine::kimi), nullptr);
    // Changes what the second install will capture. The log then reads rollback(true), from the
    // first snapshot, before the second install runs and keeps a false one.
    kimi.before = snapshotRunning(false);
    ASSERT_EQ(install(AgentEngine::kimi), nullptr);
    EXPECT_EQ(kimi.script.calls(), (Calls{"install(tok,device-1,acct)", "rollback(true)", "install(tok,device-1,acct)"}));

    kimi.script.fail("rollback", std::make_exception_ptr(core::PosixError(EIO)));
    EXPECT_EQ(failureOf(install(AgentEngine::kimi)), Failure(Failure::Case::configWriteFailed));
    EXPECT_EQ(kimi.script.calls().back(), "rollback(false)");  // no install after the failed restore
    // The explicit rollback fails with the same mapped error as the install did, and the
    // transaction stays open so that it can be tried again.
    EXPECT_EQ(failureOf(rollback(AgentEngine::kimi)), Failure(Failure::Case::configWriteFailed));
    EXPECT_TRUE(open(AgentEngine::kimi));

    // A retried rollback restores the same snapshot, once.
    kimi.script.fail("rollback", nullptr);
    ASSERT_EQ(rollback(AgentEngine::kimi), nullptr);
    ASSERT_EQ(rollback(AgentEngine::kimi), nullptr);
    const Calls calls = kimi.script.calls();
    // Three attempts used the false snapshot: the refused install, the failed rollback and the
    // retry that worked. The fourth rollback found nothing to restore and still succeeded.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "rollback(false)"), 3);
    EXPECT_FALSE(open(AgentEngine::kimi));
}

// A plain install error leaves nothing to undo, but this one hands over a snapshot that still has
// to be restored. The installer must hold on to it even though the install failed.
TEST_F(Transactions, RecoveryRequiredKeepsTheSnapshotItCarriesForTheNextRollback) {
    for (const AgentEngine engine : {AgentEngine::qvt, AgentEngine::pi, AgentEngine::antigravity}) {
        SCOPED_TRACE(rawValue(engine));
        agent(engine).script.fail("install", std::make_exception_ptr(
                                                 BridgeLaunchAgentOperations::RecoveryRequired(snapshotRunning(true))));
        EXPECT_EQ(failureOf(install(engine)), Failure(Failure::Case::configWriteFailed));
        // The transaction counts as closed although a snapshot is held, so a false result from
        // open does not mean that a rollback has nothing to do.
        EXPECT_FALSE(open(engine));
        ASSERT_EQ(rollback(engine), nullptr);
        EXPECT_EQ(agent(engine).script.calls(), (Calls{"install(tok,device-1,acct)", "rollback(true)"}));
    }
}

// Awaits `op` after a first pause, by which time a cancellation emitted at the start has landed.
core::asio::awaitable<void> afterAPause(core::asio::awaitable<void> op) {
    co_await core::asio::post(co_await core::asio::this_coro::executor, core::asio::use_awaitable);
    // An awaitable does not start until it is awaited, so no part of the operation has run before
    // the pause ends. It is move-only, hence the move.
    co_await std::move(op);
}

TEST_F(Transactions, ACancelledCallerInstallsNothing) {
    // One engine from each route: a launch agent, grok and the manager.
    for (const AgentEngine engine : {AgentEngine::kimi, AgentEngine::grok, AgentEngine::claude}) {
        SCOPED_TRACE(rawValue(engine));
        TestTask<> task(runtime.main(),
                        afterAPause(installer->install(engine, {"tok", std::nullopt}, std::nullopt, {})));
        task.cancel();
        EXPECT_TRUE(core::isCancellation(finish(task)));
        EXPECT_FALSE(open(engine));
    }
    EXPECT_TRUE(agent(AgentEngine::kimi).script.calls().empty());
    // Grok's pairing is written before its install, so an empty credentials log shows that the
    // cancellation was noticed ahead of that first write.
    EXPECT_TRUE(credentials->script.calls().empty());
    EXPECT_TRUE(manager->script.calls().empty());
}

TEST_F(Transactions, GrokWritesThePairingInstallsAndIsNeverRolledBack) {
    ASSERT_EQ(install(AgentEngine::grok), nullptr);
    EXPECT_EQ(credentials->script.calls(), Calls{"writeGrokPairing(tok," + relayURL(AgentEngine::grok) + ",device-1)"});
    EXPECT_EQ(grok->script.calls(), Calls{"install()"});
    EXPECT_TRUE(open(AgentEngine::grok));

    // A cancellation arriving during the install: cancelled, the pairing stays written.
    ASSERT_EQ(commit(AgentEngine::grok), nullptr);
    // The hook moves the fence while grok's install is under way, so the installer can notice the
    // change only after that call has begun.
    grok->duringInstall = [this] { advanceFence(); };
    EXPECT_EQ(failureOf(install(AgentEngine::grok)), Failure(Failure::Case::cancelled));
    EXPECT_FALSE(open(AgentEngine::grok));

    // The hook has to go first, or the moved fence could hide the scripted error that the next
    // install is meant to report.
    grok->duringInstall = nullptr;
    grok->script.fail("install", std::make_exception_ptr(GrokBridgeLaunchAgentOperations::Failure(
                                     GrokBridgeLaunchAgentOperations::Failure::Case::plistMissing)));
    EXPECT_EQ(failureOf(install(AgentEngine::grok)), Failure::processFailed(-1, ""));
    credentials->script.fail("writeGrokPairing", std::make_exception_ptr(core::PosixError(ENOSPC)));
    EXPECT_EQ(failureOf(install(AgentEngine::grok)), Failure(Failure::Case::diskFull));
    ASSERT_EQ(rollback(AgentEngine::grok), nullptr);
    // Four installs were tried: one succeeded, one was cancelled, one failed in grok and one
    // failed while writing the pairing. The last never reached grok, which leaves three install
    // calls against four pairing writes. The rollback added no call.
    EXPECT_EQ(grok->script.calls(), (Calls{"install()", "install()", "install()"}));
    EXPECT_EQ(credentials->script.calls().size(), 4u);
}

TEST_F(Transactions, ACancellationDuringASupervisedInstallRollsTheEngineBackThenFailsCancelled) {
    manager->duringInstall = [this] { advanceFence(); };
    EXPECT_EQ(failureOf(install(AgentEngine::claude)), Failure(Failure::Case::cancelled));
    // The last field of the recorded call is the program path. Claude has none and shows "-",
    // while cursor shows the path of its program.
    EXPECT_EQ(manager->script.calls(), (Calls{"installAndEnable(claude,tok,device-1,acct,-)", "rollback(claude)"}));
    EXPECT_FALSE(open(AgentEngine::claude));

    // Without the cancellation the install opens the transaction; a manager error maps after the rollback.
    manager->duringInstall = nullptr;
    ASSERT_EQ(install(AgentEngine::codex), nullptr);
    EXPECT_TRUE(open(AgentEngine::codex));
    manager->script.fail("installAndEnable", std::make_exception_ptr(AgentBridgeServiceError(
                                                 AgentBridgeServiceError::Case::insufficientDiskSpace)));
    // The rollback fails as well, with an error that would map to configWriteFailed. The expected
    // diskFull shows that the first error wins and the rollback's own failure is dropped.
    manager->script.fail("rollback", std::make_exception_ptr(core::PosixError(EIO)));
    EXPECT_EQ(failureOf(install(AgentEngine::claude)), Failure(Failure::Case::diskFull));
    EXPECT_EQ(manager->script.calls().back(), "rollback(claude)");
}

TEST_F(Transactions, ACancelledTaskStillWaitsForTheManagerRollback) {
    cursor->script.hold("ensureInstalled");
    TestTask<> task(runtime.main(), installer->install(AgentEngine::cursor, {"tok", std::nullopt}, std::nullopt, {}));
    // Runs the install up to the held call. Cancelling before that point would stop it before it
    // had begun, and the rollback would not be exercised.
    clock.runUntilIdle();
    ASSERT_EQ(cursor->script.waiting("ensureInstalled"), 1u);
    task.cancel();
    // The release must follow the cancel, so that the task is already cancelled when it resumes.
    // It still has to finish the manager's rollback, and installAndEnable is never reached.
    cursor->script.release("ensureInstalled");
    EXPECT_EQ(failureOf(finish(task)), Failure(Failure::Case::cancelled));
    EXPECT_EQ(manager->script.calls(), Calls{"rollback(cursor)"});
    EXPECT_FALSE(open(AgentEngine::cursor));
}

TEST_F(Transactions, TheCursorProgramComesFirstAndItsFailuresMapAfterTheRollback) {
    ASSERT_EQ(install(AgentEngine::cursor), nullptr);
    EXPECT_EQ(manager->script.calls(),
              Calls{"installAndEnable(cursor,tok,device-1,acct," + cursor->program.string() + ")"});

    using Cursor = CursorAgentCLIInstallError;
    // Different causes can share a result: a missing program and a timed-out download both become
    // downloadFailed. The exit code 7 is carried over with an empty text, and the EACCES row
    // covers an error that is not specific to cursor.
    const struct {
        const char* name;
        std::exception_ptr error;
        Failure failure;
    } cases[] = {
        {"program missing", std::make_exception_ptr(Cursor(Cursor::Case::executableMissing)),
         Failure(Failure::Case::downloadFailed)},
        {"installer exit", std::make_exception_ptr(Cursor::processFailed(7)), Failure::processFailed(7, "")},
        {"response", std::make_exception_ptr(Cursor(Cursor::Case::invalidInstallerResponse)),
         Failure(Failure::Case::invalidInstallerResponse)},
        {"too large", std::make_exception_ptr(Cursor(Cursor::Case::installerTooLarge)),
         Failure(Failure::Case::installerTooLarge)},
        {"launch", std::make_exception_ptr(Cursor(Cursor::Case::processLaunchFailed)),
         Failure(Failure::Case::processLaunchFailed)},
        {"download", std::make_exception_ptr(core::URLError(core::URLErrorCode::timedOut)),
         Failure(Failure::Case::downloadFailed)},
        {"cancelled", core::cancellationError(), Failure(Failure::Case::cancelled)},
        {"other", std::make_exception_ptr(core::PosixError(EACCES)), Failure(Failure::Case::configWriteDenied)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cursor->script.fail("ensureInstalled", c.error);
        // The log already holds earlier calls, so the check is on growth. Exactly one new entry,
        // the rollback, means that installAndEnable was not called once the program step had
        // failed.
        const std::size_t before = manager->script.calls().size();
        EXPECT_EQ(failureOf(install(AgentEngine::cursor)), c.failure);
        EXPECT_EQ(manager->script.calls().size(), before + 1);
        EXPECT_EQ(manager->script.calls().back(), "rollback(cursor)");
    }
}

TEST_F(Transactions, OnlyCursorReportsDownloadingAndTheInstallURLChangesNothing) {
    const Phase installing(Phase::Case::installing);
    const Phase downloading(Phase::Case::downloading);
    for (const AgentEngine engine : kAllAgentEngines) {
        SCOPED_TRACE(rawValue(engine));
        phases.clear();
        ASSERT_EQ(install(engine, "https://example.invalid/install.sh"), nullptr);
        // Cursor obtains its program in the middle of the install, so it returns to installing
        // after the download phase.
        if (engine == AgentEngine::cursor) EXPECT_EQ(phases, (std::vector<Phase>{installing, downloading, installing}));
        else EXPECT_EQ(phases, std::vector<Phase>{installing});
        EXPECT_TRUE(open(engine));
    }
    // The URL appears in none of these calls. Their order follows kAllAgentEngines, so reordering
    // that list would change the expected log.
    EXPECT_EQ(manager->script.calls(), (Calls{"installAndEnable(claude,tok,device-1,acct,-)",
                                              "installAndEnable(codex,tok,device-1,acct,-)",
                                              "installAndEnable(cursor,tok,device-1,acct," + cursor->program.string() +
                                                  ")"}));
}

TEST_F(Transactions, ASecondCommitFindsNoTransactionExceptForGrok) {
    const std::string missing = AgentBridgeServiceError(AgentBridgeServiceError::Case::transactionMissing).code();
    for (const AgentEngine engine : kAllAgentEngines) {
        SCOPED_TRACE(rawValue(engine));
        ASSERT_EQ(install(engine), nullptr);
        ASSERT_EQ(commit(engine), nullptr);
        EXPECT_FALSE(open(engine));
        if (engine == AgentEngine::grok) EXPECT_EQ(commit(engine), nullptr);
        else EXPECT_EQ(code(commit(engine)), missing);
    }
    // Each manager engine shows a single commit, so the second attempt was refused without asking
    // the manager.
    EXPECT_EQ(manager->script.calls(),
              (Calls{"installAndEnable(claude,tok,device-1,acct,-)", "commit(claude)",
                     "installAndEnable(codex,tok,device-1,acct,-)", "commit(codex)",
                     "installAndEnable(cursor,tok,device-1,acct," + cursor->program.string() + ")", "commit(cursor)"}));
    // A committed launch-agent snapshot is gone: its rollback asks no agent.
    ASSERT_EQ(rollback(AgentEngine::kimi), nullptr);
    EXPECT_EQ(agent(AgentEngine::kimi).script.calls(), Calls{"install(tok,device-1,acct)"});
}

TEST_F(Transactions, AfterTheFenceMovedALaunchAgentCommitIsCancelledButItsRollbackRestores) {
    agent(AgentEngine::kimi).before = snapshotRunning(true);
    ASSERT_EQ(install(AgentEngine::kimi), nullptr);
    ASSERT_EQ(install(AgentEngine::qvt), nullptr);
    // Moved after both installs have succeeded, so that the commits are what notice it. The
    // refused commit keeps the snapshot, which lets the later rollback restore the running state.
    advanceFence();
    EXPECT_TRUE(core::isCancellation(commit(AgentEngine::kimi)));
    EXPECT_TRUE(core::isCancellation(commit(AgentEngine::qvt)));
    EXPECT_TRUE(open(AgentEngine::kimi));
    ASSERT_EQ(rollback(AgentEngine::kimi), nullptr);
    EXPECT_EQ(agent(AgentEngine::kimi).script.calls(), (Calls{"install(tok,device-1,acct)", "rollback(true)"}));
    EXPECT_FALSE(open(AgentEngine::kimi));
}

TEST_F(Transactions, ASupervisedCommitAfterTheFenceMovedRollsBackAndOtherManagerErrorsKeepTheTransaction) {
    ASSERT_EQ(install(AgentEngine::claude), nullptr);
    advanceFence();
    EXPECT_EQ(failureOf(commit(AgentEngine::claude)), Failure(Failure::Case::cancelled));
    // No commit call is recorded: the moved fence is noticed first, and the installer goes
    // straight to the rollback. Unlike a launch agent's, this transaction is closed by the failed
    // commit.
    EXPECT_EQ(manager->script.calls(), (Calls{"installAndEnable(claude,tok,device-1,acct,-)", "rollback(claude)"}));
    EXPECT_FALSE(open(AgentEngine::claude));

    // The fence moved earlier, yet this install succeeds. Here the cancellation comes from the
    // manager's own commit and leads to the same rollback.
    ASSERT_EQ(install(AgentEngine::codex), nullptr);
    manager->script.fail("commit", core::cancellationError());
    EXPECT_EQ(failureOf(commit(AgentEngine::codex)), Failure(Failure::Case::cancelled));
    EXPECT_EQ(manager->script.calls().back(), "rollback(codex)");

    ASSERT_EQ(install(AgentEngine::cursor), nullptr);
    manager->script.fail("commit", std::make_exception_ptr(AgentBridgeServiceError::launchctlFailed(5)));
    // An error other than a cancellation is passed on as it is, with no automatic rollback. The
    // caller can still undo the install, as the explicit rollback below does.
    EXPECT_EQ(code(commit(AgentEngine::cursor)), AgentBridgeServiceError::launchctlFailed(5).code());
    EXPECT_EQ(manager->script.calls().back(), "commit(cursor)");
    EXPECT_TRUE(open(AgentEngine::cursor));
    ASSERT_EQ(rollback(AgentEngine::cursor), nullptr);
    EXPECT_EQ(manager->script.calls().back(), "rollback(cursor)");
    EXPECT_FALSE(open(AgentEngine::cursor));
}

TEST_F(Transactions, RollingBackANeverInstalledEngineSucceedsAndStillAsksTheManager) {
    // With nothing installed, this scripted error must not reach the caller. Compare kimi's
    // rollback with a held snapshot, where the same EIO is reported.
    manager->script.fail("rollback", std::make_exception_ptr(core::PosixError(EIO)));
    for (const AgentEngine engine : kAllAgentEngines) {
        SCOPED_TRACE(rawValue(engine));
        EXPECT_EQ(rollback(engine), nullptr);
    }
    EXPECT_EQ(manager->script.calls(), (Calls{"rollback(claude)", "rollback(codex)", "rollback(cursor)"}));
    for (const auto& [engine, owner] : agents) EXPECT_TRUE(owner->script.calls().empty()) << rawValue(engine);
    EXPECT_TRUE(grok->script.calls().empty());
}

TEST_F(Transactions, DisconnectGoesToEachEnginesOwnerAndLeavesTransactionsAlone) {
    ASSERT_EQ(install(AgentEngine::kimi), nullptr);
    for (const AgentEngine engine : kAllAgentEngines) {
        SCOPED_TRACE(rawValue(engine));
        ASSERT_EQ(disconnect(engine), nullptr);
    }
    EXPECT_EQ(manager->script.calls(), (Calls{"disconnect(claude)", "disconnect(codex)", "disconnect(cursor)"}));
    EXPECT_EQ(grok->script.calls(), Calls{"disconnect()"});
    // Disconnecting adds no rollback and leaves kimi's transaction open, so its snapshot is not
    // used up.
    EXPECT_EQ(agent(AgentEngine::kimi).script.calls(), (Calls{"install(tok,device-1,acct)", "disconnect()"}));
    for (const AgentEngine engine : {AgentEngine::opencode, AgentEngine::antigravity, AgentEngine::qvt, AgentEngine::pi}) {
        EXPECT_EQ(agent(engine).script.calls(), Calls{"disconnect()"}) << rawValue(engine);
    }
    EXPECT_TRUE(open(AgentEngine::kimi));

    const auto error = std::make_exception_ptr(core::PosixError(EACCES));
    manager->script.fail("disconnect", error);
    grok->script.fail("disconnect", error);
    for (const auto& [engine, owner] : agents) owner->script.fail("disconnect", error);
    for (const AgentEngine engine : kAllAgentEngines) {
        // The error comes back with its own code on all three routes, whereas an install would
        // turn EACCES into configWriteDenied.
        EXPECT_EQ(code(disconnect(engine)), core::PosixError(EACCES).code()) << rawValue(engine);
    }
}

}  // namespace
}  // namespace lumorra::mackit
