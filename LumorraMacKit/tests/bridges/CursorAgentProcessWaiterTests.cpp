#include "LumorraMacKit/bridges/CursorAgentCLIInstallError.h"
#include "LumorraMacKit/bridges/CursorAgentProcessWaiter.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <csignal>

#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::runUntil;
using lumorra::testing::TestTask;

std::unique_ptr<core::SpawnedChild> shell(const std::string& script) {
    return core::SpawnedChild::spawn({"/bin/sh", {"-c", script}, std::nullopt, std::nullopt, true, false});
}

int processFailedCode(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CursorAgentCLIInstallError& e) {
        EXPECT_EQ(e.which(), CursorAgentCLIInstallError::Case::processFailed);
        return e.exitCode();
    } catch (...) {
        ADD_FAILURE() << "not a CursorAgentCLIInstallError";
        return 0;
    }
}

struct WaiterFixture : ::testing::Test {
    WaiterFixture() { clock.attach(io); }
    boost::asio::io_context io;
    ManualClock clock;
    lumorra::testing::TemporaryHome folder;
};

TEST_F(WaiterFixture, AnswersTheExitStatusAlsoOfAChildThatEndedBeforeTheWait) {
    auto child = shell("exit 3");
    runUntil(io, [&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == child->pid();
    }, 5s);
    CursorAgentProcessWaiter waiter(*child, clock);
    TestTask<std::int32_t> task(io.get_executor(), waiter.wait(20s));
    runUntil(io, [&] { return task.done(); });
    EXPECT_EQ(task.value(), 3);
}

TEST_F(WaiterFixture, TimeOutSendsTermThenKillTwoSecondsLater) {
    const auto marker = folder.path() / "term";
    const auto ready = folder.path() / "ready";
    // Ignores SIGTERM but records it; only SIGKILL ends it.
    auto child = shell("trap 'echo term > \"" + marker.string() + "\"' TERM; : > \"" + ready.string() +
                       "\"; while :; do sleep 0.05; done");
    runUntil(io, [&] { return std::filesystem::exists(ready); }, 5s);
    CursorAgentProcessWaiter waiter(*child, clock);
    TestTask<std::int32_t> task(io.get_executor(), waiter.wait(20s));
    clock.advance(19s);
    EXPECT_FALSE(task.done());
    EXPECT_FALSE(std::filesystem::exists(marker));
    clock.advance(1s);
    runUntil(io, [&] { return std::filesystem::exists(marker); }, 5s);
    clock.runUntilIdle();
    EXPECT_FALSE(task.done());
    EXPECT_FALSE(child->exitStatus());
    clock.advance(2s);
    runUntil(io, [&] { return task.done(); });
    EXPECT_EQ(processFailedCode(task.error()), -1);
    EXPECT_EQ(child->exitStatus(), 128 + SIGKILL);
}

// Gone, or a zombie no one reaps (a container's first process may not).
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST_F(WaiterFixture, ALeaderEndingOnTermStillHasItsGroupKilledWhenTheGraceIsOver) {
    const auto grandchild = folder.path() / "grandchild";
    // The leader ends on SIGTERM; the grandchild it started ignores it.
    auto child = shell("sh -c 'trap \"\" TERM; echo $$ > \"" + grandchild.string() +
                       "\"; while :; do sleep 0.05; done' & wait");
    runUntil(io, [&] { return std::filesystem::exists(grandchild) && std::filesystem::file_size(grandchild) > 0; }, 5s);
    pid_t pid = 0;
    std::ifstream(grandchild) >> pid;
    ASSERT_GT(pid, 1);
    CursorAgentProcessWaiter waiter(*child, clock);
    TestTask<std::int32_t> task(io.get_executor(), waiter.wait(600s));
    clock.advance(600s);
    runUntil(io, [&] { return child->exitStatus().has_value(); }, 5s);
    EXPECT_EQ(child->exitStatus(), 128 + SIGTERM);
    clock.runUntilIdle();
    EXPECT_FALSE(task.done());
    EXPECT_FALSE(ended(pid));
    clock.advance(2s);
    runUntil(io, [&] { return task.done(); });
    EXPECT_EQ(processFailedCode(task.error()), -1);
    EXPECT_TRUE(lumorra::testing::eventually([&] { return ended(pid); }, 20s));
}

// The wait's error, and whether its caller, having caught it, still finds itself cancelled.
core::asio::awaitable<std::pair<std::exception_ptr, bool>> waitAndLookAfter(CursorAgentProcessWaiter& waiter) {
    std::exception_ptr error;
    try {
        co_await waiter.wait(600s);
    } catch (...) {
        error = std::current_exception();
    }
    const auto state = co_await core::asio::this_coro::cancellation_state;
    co_return std::pair(error, state.cancelled() != core::asio::cancellation_type::none);
}

TEST_F(WaiterFixture, CancellationEndsTheChildAndFailsAsCancelled) {
    auto child = shell("sleep 1000");
    CursorAgentProcessWaiter waiter(*child, clock);
    TestTask<std::pair<std::exception_ptr, bool>> task(io.get_executor(), waitAndLookAfter(waiter));
    clock.runUntilIdle();
    task.cancel();
    runUntil(io, [&] { return child->exitStatus().has_value(); }, 5s);
    EXPECT_EQ(child->exitStatus(), 128 + SIGTERM);
    task.cancel();  // a second cancel does not cut the group's grace short
    clock.runUntilIdle();
    EXPECT_FALSE(task.done());
    clock.advance(2s);  // the group's grace
    runUntil(io, [&] { return task.done(); });
    EXPECT_TRUE(core::isCancellation(task.value().first));
    EXPECT_TRUE(task.value().second);
}

}  // namespace
}  // namespace lumorra::mackit
