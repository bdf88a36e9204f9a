#include "LumorraMacKit/tunnel/SystemTunnelProcessRunner.h"
#include "LumorraMacKit/tunnel/TunnelProcessError.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::runUntil;
using lumorra::testing::TestTask;

bool noChildrenLeft() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

struct RunnerFixture : ::testing::Test {
    RunnerFixture() { clock.attach(io); }

    // The runner outlives the run it starts.
    TestTask<TunnelProcessOutput> start(std::size_t limit, const std::string& script, double seconds = 30) {
        runner = SystemTunnelProcessRunner{limit, &clock};
        return TestTask<TunnelProcessOutput>(io.get_executor(), runner.run("/bin/sh", {"-c", script}, seconds));
    }

    boost::asio::io_context io;
    ManualClock clock;
    lumorra::testing::TemporaryHome folder;
    SystemTunnelProcessRunner runner;
};

TEST_F(RunnerFixture, KeepsTheFirstBytesOfEachStreamAsRepairedText) {
    auto task = start(8, "printf 'ok\\377'; head -c 5000 /dev/zero | tr '\\0' a >&2; read line; exit 3");
    runUntil(io, [&] { return task.done(); });
    const TunnelProcessOutput& output = task.value();
    EXPECT_EQ(output.status, 3);
    EXPECT_EQ(output.standardOutput, "ok\xEF\xBF\xBD");  // U+FFFD; input was the null device, so read ended
    EXPECT_FALSE(output.outputTruncated);
    EXPECT_EQ(output.standardError, "aaaaaaaa");
    EXPECT_TRUE(output.errorTruncated);
    EXPECT_TRUE(noChildrenLeft());
}

TEST_F(RunnerFixture, LaunchFailureAndTimeOutAreTunnelErrors) {
    runner = SystemTunnelProcessRunner{1024, &clock};
    TestTask<TunnelProcessOutput> missing(io.get_executor(), runner.run("/nonexistent/program", {}, 30));
    runUntil(io, [&] { return missing.done(); });
    EXPECT_EQ(lumorra::testing::errorCode(missing.error()), "TunnelProcessError.launchFailed");

    const auto ready = folder.path() / "ready";
    auto slow = start(1024, ": > '" + ready.string() + "'; exec sleep 30", 10);
    runUntil(io, [&] { return std::filesystem::exists(ready) && clock.pendingWaits() == 1; });
    clock.advance(9s);
    EXPECT_FALSE(slow.done());
    clock.advance(1s);  // SIGTERM ends the sleep within the grace
    runUntil(io, [&] { return slow.done(); });
    EXPECT_EQ(lumorra::testing::errorCode(slow.error()), "TunnelProcessError.timedOut");
    EXPECT_TRUE(noChildrenLeft());
}

TEST_F(RunnerFixture, CancelledRunEndsItsChild) {
    const auto ready = folder.path() / "ready";
    auto task = start(1024, ": > '" + ready.string() + "'; exec sleep 30");
    runUntil(io, [&] { return std::filesystem::exists(ready); });
    task.cancel();
    runUntil(io, [&] { return task.done(); });
    EXPECT_TRUE(task.cancelled());
    EXPECT_TRUE(noChildrenLeft());
}

std::string firstLine(const std::filesystem::path& path) {
    std::string line;
    std::getline(std::ifstream(path), line);
    return line;
}

// The state letter of /proc/<pid>/stat ('Z' once it has exited and awaits its reaping).
char processState(const std::string& pid) {
    std::string stat = firstLine("/proc/" + pid + "/stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

TEST_F(RunnerFixture, AChildWritingPastTheCapStillExitsNormally) {
    auto task = start(262'144, "head -c 1048576 /dev/zero | tr '\\0' x");
    runUntil(io, [&] { return task.done(); });
    const TunnelProcessOutput& output = task.value();
    EXPECT_EQ(output.status, 0);
    EXPECT_EQ(output.standardOutput, std::string(262'144, 'x'));
    EXPECT_TRUE(output.outputTruncated);

    auto quick = start(16, "exit 9");  // gone before anyone watches it
    runUntil(io, [&] { return quick.done(); });
    EXPECT_EQ(quick.value().status, 9);
}

TEST_F(RunnerFixture, LimitsOutsideTheRangeAreClamped) {
    for (const double seconds : {0.0, -1.0, std::nan("")}) {
        auto task = start(16, "exec sleep 30", seconds);
        runUntil(io, [&] { return task.done(); });  // the clock never moves
        EXPECT_EQ(lumorra::testing::errorCode(task.error()), "TunnelProcessError.timedOut") << seconds;
    }
    const auto ready = folder.path() / "ready";
    auto longest = start(16, ": > '" + ready.string() + "'; exec sleep 30", 10'000);
    runUntil(io, [&] { return std::filesystem::exists(ready) && clock.pendingWaits() == 1; });
    clock.advance(3599s);
    EXPECT_FALSE(longest.done());
    clock.advance(1s);
    runUntil(io, [&] { return longest.done(); });
    EXPECT_EQ(lumorra::testing::errorCode(longest.error()), "TunnelProcessError.timedOut");
    EXPECT_TRUE(noChildrenLeft());
}

TEST_F(RunnerFixture, AChildIgnoringTerminationIsKilledTwoSecondsLater) {
    const auto ready = folder.path() / "ready";
    auto task = start(16, "trap '' TERM; : > '" + ready.string() + "'; while :; do sleep 1; done", 0.2);
    runUntil(io, [&] { return std::filesystem::exists(ready) && clock.pendingWaits() == 1; });
    clock.advance(200ms);  // SIGTERM, which the shell ignores
    clock.advance(1999ms);
    EXPECT_FALSE(task.done());
    clock.advance(1ms);  // SIGKILL
    runUntil(io, [&] { return task.done(); });
    EXPECT_EQ(lumorra::testing::errorCode(task.error()), "TunnelProcessError.timedOut");
    EXPECT_TRUE(noChildrenLeft());
}

TEST_F(RunnerFixture, AGrandchildHoldingTheOutputDelaysTheResultByAtMostFiveSeconds) {
    const auto child = folder.path() / "child";
    const auto grandchild = folder.path() / "grandchild";
    auto task = start(64, "printf out; sleep 30 & echo $! > '" + grandchild.string() + "'; echo $$ > '" +
                              child.string() + ".tmp'; mv '" + child.string() + ".tmp' '" + child.string() +
                              "'; exit 4", 1000);
    runUntil(io, [&] {
        return std::filesystem::exists(child) && processState(firstLine(child)) == 'Z';
    });
    for (int round = 0; round < 3; ++round) {  // the exit is seen; the wait for the pipes begins
        io.restart();
        io.poll();
    }
    clock.advance(4s);
    EXPECT_FALSE(task.done());
    clock.advance(1s);
    runUntil(io, [&] { return task.done(); });
    ::kill(std::stoi(firstLine(grandchild)), SIGKILL);
    EXPECT_EQ(task.value().status, 4);
    EXPECT_EQ(task.value().standardOutput, "out");
}

}  // namespace
}  // namespace lumorra::mackit
