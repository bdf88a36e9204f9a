#include "LumorraMacKit/bridges/SystemTunnelProcessRunner.h"
#include "LumorraMacKit/bridges/TunnelProcessError.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <filesystem>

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
    TestTask<TunnelProcessOutput> start(std::size_t limit, const std::string& script, int seconds = 30) {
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

}  // namespace
}  // namespace lumorra::mackit
