#include "LumorraCore/process/SpawnedChild.h"

#include "LumorraCore/errors/PosixError.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <unistd.h>

using namespace lumorra::core;
using lumorra::testing::runToEnd;

namespace {

TEST(SpawnedChild, LeadsItsGroupAndPipesOutputWhenAsked) {
    boost::asio::io_context io;
    SpawnedChildSpec spec{"/bin/sh", {"-c", "echo \"$GREETING\" $(pwd); exit 4"}, std::map<std::string, std::string>{{"GREETING", "hi"}},
                          "/tmp", true, true};
    auto child = SpawnedChild::spawn(spec);
    EXPECT_TRUE(child->leadsProcessGroup());
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    const auto output = runToEnd(io, child->readOutput());
    EXPECT_EQ(std::string(output.begin(), output.end()), "hi /tmp\n");
    EXPECT_EQ(runToEnd(io, child->waitForExit()), 4);
    EXPECT_EQ(child->exitStatus(), 4);
}

TEST(SpawnedChild, OutputAndErrorGoToTheGivenDescriptorsAndAnExitIsNoSignal) {
    boost::asio::io_context io;
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    SpawnedChildSpec spec{"/bin/sh", {"-c", "echo out; echo err >&2; exit 129"}, std::nullopt, std::nullopt, true, false};
    spec.outputDescriptor = ::fileno(out);
    spec.errorDescriptor = ::fileno(err);
    auto child = SpawnedChild::spawn(spec);
    EXPECT_EQ(runToEnd(io, child->waitForExit()), 129);
    EXPECT_EQ(child->endingSignal(), std::nullopt);  // 129 is an exit code, not SIGHUP
    const auto contents = [](FILE* file) {
        char buffer[16] = {};
        const auto n = ::pread(::fileno(file), buffer, sizeof buffer, 0);
        return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    };
    EXPECT_EQ(contents(out), "out\n");
    EXPECT_EQ(contents(err), "err\n");
    std::fclose(out);
    std::fclose(err);
}

TEST(SpawnedChild, GroupSignalReachesGrandchildrenAndLaunchErrorsThrow) {
    boost::asio::io_context io;
    auto child = SpawnedChild::spawn({"/bin/sh", {"-c", "sleep 1000 & wait"}, std::nullopt, std::nullopt, true, false});
    child->signalGroupOrChild(SIGKILL);
    EXPECT_EQ(runToEnd(io, child->waitForExit()), 128 + SIGKILL);
    EXPECT_EQ(child->endingSignal(), SIGKILL);
    child->signalGroupOrChild(SIGKILL);  // a reaped leader's group: no effect, no failure

    EXPECT_THROW(SpawnedChild::spawn({"/nonexistent/program", {}, std::nullopt, std::nullopt, true, false}), PosixError);
    EXPECT_THROW(SpawnedChild::spawn({"relative", {}, std::nullopt, std::nullopt, true, false}), PosixError);
}

TEST(SpawnedChild, HandleKillsAndReapsARunningChild) {
    pid_t pid;
    {
        auto child = SpawnedChild::spawn({"/bin/sh", {"-c", "sleep 1000"}, std::nullopt, std::nullopt, false, false});
        pid = child->pid();
        EXPECT_FALSE(child->leadsProcessGroup());
    }
    EXPECT_EQ(::kill(pid, 0), -1);
}

}  // namespace
