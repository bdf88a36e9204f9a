/*
 * Checks the method table that `NativeHandlers::production` builds over a runtime, and the
 * lifecycles that go with it. The first tests compare the names in the table, with and without a
 * local privacy backend; the later ones call methods through the table and follow them to the
 * installer, its service coordinator and the manager behind it. Where work is asynchronous, a test
 * starts it as a task on the runtime's main executor, runs the manual clock until idle and only
 * then reads the result. The installer is shared by all callers on one runtime, so calls within a
 * test build on each other, and a new runtime must get a new one.
 */
#include "LumorraMacKit/entry/NativeHandlers.h"

#include "LumorraMacKit/bridges/CursorAgentCLIInstaller.h"
#include "LumorraMacKit/bridges/SharedNativeInstaller.h"
#include "LumorraMacKit/privacy/LiveNativeLocalPrivacy.h"
#include "LumorraMacKit/server/NativeErrorCode.h"
#include "LumorraMacKit/bridges/UnbuiltBridgeOwners.h"
#include "LumorraMacKit/harness/ComputerHarnessInstallerWorker.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "tests/support/FakeHostLocalPrivacy.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

using namespace lumorra::mackit;

TEST(NativeHandlers, TheProductionTableHoldsEveryBuiltGroup) {
    lumorra::core::Runtime runtime(0, 0);
    const NativeMethodTable table = NativeHandlers::production(runtime);
    std::vector<std::string> names;
    for (const auto& entry : table) names.push_back(entry.first);
    // The whole list is compared, so a missing, extra or misplaced name fails. The names stand in
    // ascending order, `bridge.settleAdoptions` before `bridge.signIn` for instance, and a new
    // method must be entered at its sorted place. The local privacy methods are absent because
    // this table is built without a backend.
    const std::vector<std::string> expected{
        "autoUnlock.enroll",
        "autoUnlock.revoke",
        "autoUnlock.status",
        "automation.preflight",
        "bridge.activateUpdate",
        "bridge.cancel",
        "bridge.cancelPreparedQuit",
        "bridge.disconnect",
        "bridge.inspect",
        "bridge.install",
        "bridge.pendingAdoptions",
        "bridge.prepareProgram",
        "bridge.prepareUpdate",
        "bridge.programs",
        "bridge.quitImpact",
        "bridge.refresh",
        "bridge.relaunchIdleLegacy",
        "bridge.restartAntigravity",
        "bridge.restartGrok",
        "bridge.restartKimi",
        "bridge.restartOpenCode",
        "bridge.restartPi",
        "bridge.restartQvt",
        "bridge.settleAdoptions",
        "bridge.signIn",
        "bridge.signOut",
        "bridge.stopDesktopJobs",
        "bridge.updateSnapshot",
        "cli.installShim",
        "device.identity",
        "device.localComputer",
        "device.wallpaperSource",
        "dictation.configure",
        "dictation.cue",
        "dictation.insert",
        "dictation.learn",
        "dictation.requestMicrophone",
        "dictation.resolveTarget",
        "dictation.revert",
        "dictation.start",
        "dictation.status",
        "dictation.stop",
        "feedback.accountScope",
        "fileTransfer.directory",
        "fileTransfer.prepare",
        "fileTransfer.setDirectory",
        "harness.localToken",
        "harness.prepare",
        "harness.release",
        "keychain.delete",
        "keychain.get",
        "keychain.set",
        "network.pathStatus",
        "network.setSignedIn",
        "notifications.install",
        "notifications.post",
        "notifications.setLanguage",
        "notifications.status",
        "notifications.withdraw",
        "permissions.request",
        "permissions.status",
        "personalModel.delete",
        "personalModel.read",
        "personalModel.write",
        "remote.bootstrap",
        "remote.cancel",
        "remote.setPaused",
        "remote.state",
        "ring.authorize",
        "ring.configure",
        "ring.connect",
        "ring.delete",
        "ring.deliveryFailed",
        "ring.disconnect",
        "ring.finishInsertion",
        "ring.hapticTest",
        "ring.migrationCancel",
        "ring.migrationPrepare",
        "ring.prepareInsertion",
        "ring.record",
        "ring.recoverInsertion",
        "ring.recoveryErase",
        "ring.replay",
        "ring.retrieve",
        "ring.scan",
        "ring.status",
        "ring.target.cancel",
        "ring.target.capture",
        "ring.target.insert",
        "ring.target.release",
        "ring.transcript",
        "service.cancelPreparedQuit",
        "service.register",
        "service.status",
        "service.stopForQuit",
        "service.unregister",
        "settings.openLoginItems",
        "settings.read",
        "settings.write",
        "storage.clearCache",
        "storage.inventory",
        "system.agentFocus",
        "system.hello",
        "terminal.controller.candidate",
        "terminal.controller.close",
        "terminal.controller.description",
        "terminal.controller.frame",
        "terminal.controller.start",
        "terminal.controller.verify",
        "terminal.host.osIdentity",
        "terminal.pathStatus",
        "terminal.setPath",
        "tunnel.cancel",
        "tunnel.cancelAll",
        "tunnel.commit",
        "tunnel.install",
        "tunnel.open",
        "tunnel.prepare",
        "tunnel.probe",
        "tunnel.providerCancel",
        "tunnel.providerSetup",
        "tunnel.resumeHermes",
        "tunnel.rollback",
        "tunnel.setVarnicleExecutable",
        "tunnel.verify",
        "update.runtimeReady",
        "update.verifyPackage",
    };
    EXPECT_EQ(names, expected);
}

TEST(NativeHandlers, TheLocalPrivacyGroupJoinsWithItsBackendAndEndOfInputLeavesTheMode) {
    lumorra::core::Runtime runtime(0, 0);
    // The test keeps its own pointer to the fake and passes the same object to the backend, so it
    // can set and read the state that the lifecycle acts on.
    auto privacy = std::make_shared<lumorra::testing::FakeHostLocalPrivacy>();
    auto backend =
        std::make_shared<LiveNativeLocalPrivacy>(std::make_shared<lumorra::testing::MemoryUserDefaults>(), privacy);
    const NativeMethodTable table = NativeHandlers::production(runtime, backend);
    const NativeMethodTable without = NativeHandlers::production(runtime);
    for (const char* method : {"localPrivacy.status", "localPrivacy.install", "localPrivacy.enter",
                               "localPrivacy.setLanguage", "localPrivacy.setPreferences"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(table.count(method), 1u);
        EXPECT_EQ(without.count(method), 0u);
    }
    // The loop finds five names that only the first table has. The difference in size then catches
    // a sixth method that joins with the backend but is not listed above.
    EXPECT_EQ(table.size(), without.size() + 5);

    // The mode has to be on before the shutdown, or finding it off afterwards would prove nothing.
    privacy->active = true;
    EXPECT_EQ(NativeHandlers::productionLifecycle(backend).shutdown(), 0);
    EXPECT_FALSE(privacy->active);
    // Comparing the whole list shows that the mode was left exactly once, and with this reason.
    EXPECT_EQ(privacy->exits, std::vector<std::string>{"helper_eof"});
}

TEST(NativeHandlers, BothLifecyclesCarryTheProcesssBridgeJobs) {
    // Leaving out the backend and passing null must give equally usable lifecycles, so both go
    // through the same checks.
    for (const NativeServeLifecycle& lifecycle :
         {NativeHandlers::productionLifecycle(), NativeHandlers::productionLifecycle(nullptr)}) {
        // An assertion and not an expectation, because the next check dereferences the pointer.
        ASSERT_TRUE(lifecycle.bridgeJobs);
        // This test's process does not own its bridge jobs: nothing to migrate or stop.
        EXPECT_FALSE(lifecycle.bridgeJobs->enabled());
        // With nothing to migrate or stop, starting still reports success and shutting down still
        // gives 0, so a lifecycle without a backend is no error.
        EXPECT_TRUE(lifecycle.start());
        EXPECT_EQ(lifecycle.shutdown(), 0);
    }
}

TEST(NativeHandlers, TheHarnessAndBridgeMethodsReachTheProcesssBridgeInstallerAndItsServiceManager) {
    // Declared first, so the home is in place before the installer works out its paths and is
    // removed only after the runtime has gone. The checks on `home.path()` below rely on the
    // installer having used this home.
    lumorra::testing::TemporaryHome home;
    lumorra::core::Runtime runtime(0, 0);
    lumorra::testing::ManualClock clock(runtime);
    const NativeMethodTable table = NativeHandlers::production(runtime);
    // Calls a method through the table and runs it to its end. A failure comes back as its reply
    // code in a JSON string, so one comparison serves both outcomes: `bridge.install` without an
    // engine gives "bridge_engine_invalid", with grok it gives null. The lambda returns a value,
    // so it can use only expectations, not gtest's fatal assertions.
    const auto reply = [&](const std::string& method, NativeJSON params) {
        lumorra::testing::TestTask<NativeJSON> task(runtime.main(), table.at(method)(std::move(params), NativeEvents{}));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        return task.error() ? NativeJSON(NativeErrorCode::replyCode(method, task.error())) : task.value();
    };
    const NativeJSON prepare = NativeJSON::Object{
        {"token", "a.b.c"}, {"cloudURL", lumorra::protocol::RemoteControlPlaneEndpoints::primaryURL()}};
    // The process's installer holds the computer-runtime worker, which on this build does not manage the
    // runtime's job: it only asks whether a runtime runs (none here), and its sign-out has nothing to withdraw.
    EXPECT_EQ(reply("harness.prepare", prepare), NativeJSON(NativeJSON::Object{{"changed", false}}));
    EXPECT_EQ(reply("harness.release", NativeJSON::Object{}), NativeJSON(nullptr));

    const auto installer = SharedNativeInstaller::value(runtime.blocking());
    // A second request on the same runtime must give the same object. Otherwise the methods and
    // the checks here could look at different installers.
    EXPECT_EQ(installer, SharedNativeInstaller::value(runtime.blocking()));
    EXPECT_EQ(installer->computerHarnessWorker(), AgentBridgeInstaller::sharedComputerHarnessWorker());
    // The cast checks the concrete type behind the interface; a different worker would give null.
    EXPECT_NE(dynamic_cast<const ComputerHarnessInstallerWorker*>(installer->computerHarnessWorker().get()), nullptr);
    EXPECT_EQ(installer->serviceCoordinator(), AgentBridgeInstaller::sharedServiceCoordinator(runtime.blocking()));
    // Cursor's program comes from its own installer, under this home's Application Support.
    const auto* cursor = dynamic_cast<const CursorAgentCLIInstaller*>(installer->cursorAgentInstaller().get());
    // Stops the test if another kind of installer is in place, since the next line reads through
    // the pointer.
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->privateHome(), home.path() / "Library/Application Support/Lumorra/CursorAgent/home");

    // The bridge methods answer from the same installer (one per process, so in this test); its
    // inspector reads this home's bridge files, and there are none.
    const NativeJSON inspected = reply("bridge.inspect", NativeJSON::Object{});
    // Ends the test if the reply is not an object, for instance when the call failed and gave a
    // code string. The lines below dereference it.
    ASSERT_NE(inspected.objectValue(), nullptr);
    EXPECT_EQ(inspected.objectValue()->size(), 9u);
    // Taken before anything is installed. The grok entry is read again after its install, when
    // `configExists` must have turned true.
    EXPECT_EQ(*inspected.find("cursor")->find("configExists"), NativeJSON(false));
    EXPECT_EQ(reply("bridge.install", NativeJSON::Object{}), NativeJSON("bridge_engine_invalid"));
    // The install reaches the grok launch agent: an unsigned build writes its wrapper form.
    EXPECT_EQ(reply("bridge.install", NativeJSON::Object{{"engine", "grok"}, {"token", "t"}}), NativeJSON(nullptr));
    // Shows that the null reply above stands for real work: the wrapper is on disk in this home.
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".lumorra/bin/grok-bridge"));
    const NativeJSON afterGrok = reply("bridge.inspect", NativeJSON::Object{});
    EXPECT_EQ(*afterGrok.find("grok")->find("configExists"), NativeJSON(true));
    const auto grokConfig = home.path() / ".lumorra" / "grok-bridge.json";
    // Without the file the permission check below would throw instead of reporting a plain
    // failure.
    ASSERT_TRUE(std::filesystem::exists(grokConfig));
    // The mask keeps the nine read, write and execute bits. Exactly owner read and write must
    // remain, so 0600 passes, while 0644 fails because others could read the file.
    EXPECT_EQ(std::filesystem::status(grokConfig).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Grok's install just above does not add it to the engines listed here: the list stays empty,
    // and the answer says it is not complete.
    EXPECT_EQ(reply("bridge.quitImpact", NativeJSON::Object{}),
              (NativeJSON::Object{{"engines", NativeJSON::Array{}}, {"complete", false}}));
    EXPECT_EQ(reply("bridge.stopDesktopJobs", NativeJSON::Object{}), NativeJSON(nullptr));

    // The coordinator holds the bridge service manager.
    bool isTheManager = false;
    // `perform` hands the manager to the callback, so the cast has to happen inside it. The flag
    // is captured by reference and declared before the task, so it is still there when the
    // callback runs.
    lumorra::testing::TestTask<void> inspect(
        runtime.main(), installer->serviceCoordinator()->perform([&isTheManager](AgentBridgeServiceManaging& manager) {
            isTheManager = dynamic_cast<AgentBridgeServiceManager*>(&manager) != nullptr;
        }));
    clock.runUntilIdle();
    // Checked before the flag: if the task had failed, the flag could be false merely because the
    // callback was not reached.
    ASSERT_TRUE(inspect.succeeded());
    EXPECT_TRUE(isTheManager);

    // A supervised engine's disconnect reaches the manager, which owns no codex bridge in this home.
    lumorra::testing::TestTask<void> disconnect(runtime.main(), installer->disconnect(AgentEngine::codex));
    clock.runUntilIdle();
    // Asks only that the task has ended, not that it succeeded, because an error is the expected
    // outcome.
    ASSERT_TRUE(disconnect.done());
    // The reply code joins the method's failure with the name of the error behind it, so the text
    // shows that the refusal came from the service manager's side and not from a check of the
    // parameters.
    EXPECT_EQ(NativeErrorCode::replyCode("bridge.disconnect", disconnect.error()),
              "bridge_disconnect_failed:AgentBridgeServiceError.lifecycleNotOwned");
}

TEST(NativeHandlers, EachServingRuntimeHasItsOwnInstallerAndCoordinatorEndedWithIt) {
    // One home serves both rounds, so the runtime is what changes between them.
    lumorra::testing::TemporaryHome home;
    // Weak pointers watch the installer and coordinator without keeping them alive; shared ones
    // would make the expiry checks fail by themselves.
    std::weak_ptr<AgentBridgeInstaller> earlier;
    std::weak_ptr<AgentBridgeServiceCoordinator> earlierCoordinator;
    // Two runtimes one after the other, as two tests of one program or a restarted server: the second
    // must never reach the first's executors.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Declared inside the loop, so each round ends its runtime before the next begins. The
        // installer, clock and tasks are declared later and are therefore destroyed before it.
        lumorra::core::Runtime runtime(0, 0);
        lumorra::testing::ManualClock clock(runtime);
        const auto installer = SharedNativeInstaller::value(runtime.blocking());
        // In round 0 both pointers are still unset and count as expired. In round 1 they point at
        // round 0's objects, so the checks show that nothing has kept these alive past their
        // runtime.
        EXPECT_TRUE(earlier.expired());
        EXPECT_TRUE(earlierCoordinator.expired());
        EXPECT_EQ(installer->serviceCoordinator(), AgentBridgeInstaller::sharedServiceCoordinator(runtime.blocking()));
        bool reached = false;
        lumorra::testing::TestTask<void> step(
            runtime.main(), installer->serviceCoordinator()->perform([&reached](AgentBridgeServiceManaging& manager) {
                reached = dynamic_cast<AgentBridgeServiceManager*>(&manager) != nullptr;
            }));
        clock.runUntilIdle();
        // Shows that the new coordinator can carry out work on this round's runtime, which
        // identity checks alone would not prove.
        ASSERT_TRUE(step.succeeded());
        EXPECT_TRUE(reached);
        // A supervised engine's road through the coordinator: no codex bridge of this app in this home.
        lumorra::testing::TestTask<void> disconnect(runtime.main(), installer->disconnect(AgentEngine::codex));
        clock.runUntilIdle();
        ASSERT_TRUE(disconnect.done());
        EXPECT_EQ(NativeErrorCode::replyCode("bridge.disconnect", disconnect.error()),
                  "bridge_disconnect_failed:AgentBridgeServiceError.lifecycleNotOwned");
        // Recorded at the end of the round, while the local `installer` still holds the object. It
        // can expire only once the round's locals are gone.
        earlier = installer;
        earlierCoordinator = installer->serviceCoordinator();
    }
    // Covers the second round's installer, which no later round would check.
    EXPECT_TRUE(earlier.expired());
}
