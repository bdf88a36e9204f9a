#include "tests/bridges/support/RecordingBridgeOwners.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/bridges/CursorAgentCLIInstallError.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumorra::mackit::testing {
namespace {

TEST(RecordingBridgeOwners, RecordInOrderFailAndHoldABlockingCall) {
    RecordingAgentBridgeServiceManager manager;
    manager.script.fail("commit", std::make_exception_ptr(AgentBridgeServiceError(AgentBridgeServiceError::Case::transactionMissing)));
    manager.installAndEnable(AgentEngine::claude, "tok", "dev", std::nullopt, std::nullopt);
    EXPECT_THROW(manager.commit(AgentEngine::claude), AgentBridgeServiceError);
    manager.rollback(AgentEngine::claude);

    manager.script.hold("disconnect");
    std::thread caller([&] { manager.disconnect(AgentEngine::codex); });
    EXPECT_TRUE(::lumorra::testing::eventually([&] { return manager.script.waiting("disconnect") > 0; }))
        << "the call never reached its hold";
    manager.script.release("disconnect");
    caller.join();

    EXPECT_EQ(manager.script.calls(), (std::vector<std::string>{"installAndEnable(claude,tok,dev,-,-)", "commit(claude)",
                                                                 "rollback(claude)", "disconnect(codex)"}));
    EXPECT_EQ(manager.script.waiting("disconnect"), 0u);
}

TEST(RecordingBridgeOwners, HeldAsynchronousCallSuspendsUntilReleased) {
    core::asio::io_context io;
    RecordingCursorAgentCLIInstaller installer;
    installer.script.hold("ensureInstalled");
    ::lumorra::testing::TestTask<std::filesystem::path> task(io.get_executor(), installer.ensureInstalled());
    // The waiting promise keeps the context busy, so it is polled rather than run to its end.
    io.poll();
    EXPECT_FALSE(task.done());
    EXPECT_EQ(installer.script.waiting("ensureInstalled"), 1u);

    installer.script.fail("ensureInstalled", std::make_exception_ptr(CursorAgentCLIInstallError::processFailed(-1)));
    installer.script.release("ensureInstalled");
    for (int round = 0; round < 100 && !task.done(); ++round) {
        io.restart();
        io.poll();
    }
    ASSERT_TRUE(task.done());
    EXPECT_EQ(::lumorra::testing::errorCode(task.error()), "CursorAgentCLIInstallError.processFailed");
}

TEST(RecordingBridgeOwners, WorkerAbandonsWorkOnceItsFenceMoved) {
    RecordingComputerHarnessInstallerWorker worker;
    EXPECT_TRUE(worker.prepare("tok", "https://cloud", 0));
    {
        const std::lock_guard lock(worker.fence().lock);
        ++worker.fence().generation;
    }
    EXPECT_FALSE(worker.prepare("tok", "https://cloud", 0));
    EXPECT_EQ(worker.script.calls(), (std::vector<std::string>{"prepare(tok,https://cloud,0)", "prepare(tok,https://cloud,0)"}));
}

}  // namespace
}  // namespace lumorra::mackit::testing
