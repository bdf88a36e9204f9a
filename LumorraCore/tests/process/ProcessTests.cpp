#include "LumorraCore/process/Process.h"

#include <cerrno>
#include <csignal>
#include <filesystem>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "tests/support/AsyncTestSupport.h"

using namespace lumorra::core;
using lumorra::testing::ManualClock;
using lumorra::testing::runToEnd;
using lumorra::testing::runUntil;
using lumorra::testing::TestTask;
using namespace std::chrono_literals;

namespace {

ProcessResult run(ProcessSpec spec) {
    boost::asio::io_context io;
    return runToEnd(io, runProcess(std::move(spec)));
}

ProcessSpec program(std::string executable, std::vector<std::string> arguments = {}) {
    ProcessSpec spec;
    spec.executable = std::move(executable);
    spec.arguments = std::move(arguments);
    return spec;
}

ProcessSpec shell(std::string script) { return program("/bin/sh", {"-c", std::move(script)}); }

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Every child of this test process has been reaped.
bool noChildrenLeft() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// What a caller that catches the run's error finds: whether the run ended with the cancellation error,
// and whether the caller's own state still says it was cancelled.
struct CancelledRun {
    bool threwCancellation = false;
    bool callerStillCancelled = false;
};

boost::asio::awaitable<CancelledRun> runAndLookAfter(ProcessSpec spec) {
    CancelledRun seen;
    try {
        co_await runProcess(std::move(spec));
    } catch (const boost::system::system_error& error) {
        seen.threwCancellation = error.code() == boost::asio::error::operation_aborted;
    }
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    seen.callerStillCancelled = state.cancelled() != boost::asio::cancellation_type::none;
    co_return seen;
}

}  // namespace

TEST(Process, ReportsExitStatusAndKeepsStreamsApart) {
    auto result = run(shell("echo out; echo err >&2; exit 3"));
    EXPECT_EQ(result.status, 3);
    EXPECT_FALSE(result.signal);
    EXPECT_EQ(text(result.standardOutput), "out\n");
    EXPECT_EQ(text(result.standardError), "err\n");
    EXPECT_TRUE(noChildrenLeft());
}

TEST(Process, PassesArgumentsEnvironmentAndWorkingFolderWithoutAShell) {
    auto folder = std::filesystem::temp_directory_path();
    auto env = program("/usr/bin/env");
    env.environment = std::map<std::string, std::string>{{"ONLY", "this"}};
    EXPECT_EQ(text(run(env).standardOutput), "ONLY=this\n");

    auto spec = program("/bin/sh", {"-c", "printf '%s|' \"$@\"; pwd", "zero", "a b", "$HOME;"});
    spec.workingDirectory = folder.string();
    auto args = run(spec);
    EXPECT_EQ(text(args.standardOutput), "a b|$HOME;|" + std::filesystem::canonical(folder).string() + "\n");
}

TEST(Process, PassesStandardInputAndKeepsInvalidUtf8AsBytes) {
    std::vector<std::uint8_t> input{'h', 'i', 0x00, 0xff, 0xc3};
    auto spec = program("/bin/cat");
    spec.standardInput = input;
    auto result = run(spec);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardOutput, input);
}

TEST(Process, ReadsLargeOutputOnBothStreamsWithoutDeadlock) {
    struct Case {
        std::size_t limit;
        std::size_t kept;
        bool truncated;
    };
    constexpr std::size_t tenMegabytes = 10u << 20;
    for (auto c : {Case{16u << 20, tenMegabytes, false}, Case{1u << 20, 1u << 20, true}}) {
        auto spec = shell("head -c 10485760 /dev/zero; head -c 10485760 /dev/zero >&2");
        spec.outputLimit = c.limit;
        auto result = run(spec);
        EXPECT_EQ(result.status, 0) << c.limit;
        EXPECT_EQ(result.standardOutput.size(), c.kept) << c.limit;
        EXPECT_EQ(result.standardError.size(), c.kept) << c.limit;
        EXPECT_EQ(result.outputTruncated, c.truncated) << c.limit;
        EXPECT_EQ(result.errorTruncated, c.truncated) << c.limit;
    }
}

TEST(Process, ChildThatCannotStartGivesStatus127) {
    for (const char* path : {"/nonexistent/program", "relative/program", "/"}) {
        auto result = run(program(path));
        EXPECT_EQ(result.status, 127) << path;
        EXPECT_NE(result.launchError.find(path), std::string::npos) << result.launchError;
    }
}

TEST(Process, ChildThatOutlivesItsTimeOutOrItsCallerIsKilledAndReaped) {
    boost::asio::io_context io;
    ManualClock clock;
    clock.attach(io);
    auto spec = program("/bin/sleep", {"30"});
    spec.timeout = 10s;
    spec.clock = &clock;
    TestTask<ProcessResult> timed(io.get_executor(), runProcess(spec));
    runUntil(io, [&] { return clock.pendingWaits() == 1; });
    clock.advance(10s);
    runUntil(io, [&] { return timed.done(); });
    EXPECT_TRUE(timed.value().timedOut);
    EXPECT_EQ(timed.value().signal, SIGKILL);
    EXPECT_EQ(timed.value().status, 128 + SIGKILL);
    EXPECT_TRUE(noChildrenLeft());

    TestTask<ProcessResult> abandoned(io.get_executor(), runProcess(program("/bin/sleep", {"30"})));
    io.poll();  // the child is running and being watched
    abandoned.cancel();
    runUntil(io, [&] { return abandoned.done(); });
    EXPECT_TRUE(abandoned.cancelled());
    EXPECT_TRUE(noChildrenLeft());
}

TEST(Process, NullInputIsTheNullDevice) {
    auto spec = shell("readlink /proc/self/fd/0; cat");
    spec.nullInput = true;
    spec.standardInput = {'u', 'n', 'u', 's', 'e', 'd'};
    auto result = run(spec);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(text(result.standardOutput), "/dev/null\n");
}

TEST(Process, DrainLimitStopsReadingPipesThatADescendantHoldsOpen) {
    boost::asio::io_context io;
    ManualClock clock;
    clock.attach(io);
    // The shell exits at once; its background child keeps both streams open for 30 s.
    auto spec = shell("sleep 30 & echo $!; echo err >&2; exit 4");
    spec.drainLimit = 5s;
    spec.clock = &clock;
    TestTask<ProcessResult> task(io.get_executor(), runProcess(spec));
    // The drain limit starts counting once the exit is seen.
    runUntil(io, [&] { return clock.pendingWaits() == 1; });
    clock.advance(4s);
    EXPECT_FALSE(task.done());
    clock.advance(1s);
    runUntil(io, [&] { return task.done(); });
    const ProcessResult& result = task.value();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(text(result.standardError), "err\n");
    const std::string descendant = text(result.standardOutput);
    ASSERT_FALSE(descendant.empty());
    ::kill(std::stoi(descendant), SIGKILL);

    // Pipes that close with the exit end the run without waiting for the limit.
    auto quick = shell("echo done");
    quick.timeout = 10s;
    quick.drainLimit = 5s;
    quick.clock = &clock;
    TestTask<ProcessResult> prompt(io.get_executor(), runProcess(quick));
    runUntil(io, [&] { return prompt.done(); });
    EXPECT_EQ(text(prompt.value().standardOutput), "done\n");
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST(Process, TerminateGraceSendsTermBeforeKill) {
    lumorra::testing::TemporaryHome folder;
    const auto ready = folder.path() / "ready";
    const auto marker = folder.path() / "term";
    boost::asio::io_context io;
    ManualClock clock;
    clock.attach(io);
    struct Case {
        const char* name;
        std::string onTerm;  // what the child's TERM trap does
        int signal;
    };
    for (const Case& c : {Case{"ends on term", "exit 0", SIGTERM}, Case{"ignores term", "echo term > \"" + marker.string() + "\"", SIGKILL}}) {
        std::filesystem::remove(ready);
        auto spec = shell("trap '" + c.onTerm + "' TERM; : > \"" + ready.string() + "\"; while :; do sleep 0.05; done");
        spec.timeout = 10s;
        spec.drainLimit = 5s;
        spec.terminateGrace = 2s;
        spec.clock = &clock;
        TestTask<ProcessResult> task(io.get_executor(), runProcess(spec));
        runUntil(io, [&] { return std::filesystem::exists(ready) && clock.pendingWaits() == 1; });
        clock.advance(10s);
        if (c.signal == SIGKILL) {
            runUntil(io, [&] { return std::filesystem::exists(marker); });
            clock.runUntilIdle();
            EXPECT_FALSE(task.done()) << c.name;
            clock.advance(2s);
        }
        runUntil(io, [&] { return task.done(); });
        EXPECT_TRUE(task.value().timedOut) << c.name;
        // The trap's exit comes from the shell, not from the signal itself.
        if (c.signal == SIGKILL) {
            EXPECT_EQ(task.value().signal, SIGKILL) << c.name;
        } else {
            EXPECT_EQ(task.value().status, 0) << c.name;
        }
        EXPECT_TRUE(noChildrenLeft()) << c.name;
    }
}

TEST(Process, ACancelledCallerStaysCancelledAndASecondCancelCannotCutTheEndingShort) {
    lumorra::testing::TemporaryHome folder;
    const auto ready = folder.path() / "ready";
    const auto term = folder.path() / "term";
    boost::asio::io_context io;
    ManualClock clock;
    clock.attach(io);

    // Killed at once: the caller that looks after the run still finds its cancellation.
    TestTask<CancelledRun> plain(io.get_executor(), runAndLookAfter(program("/bin/sleep", {"30"})));
    io.poll();
    plain.cancel();
    runUntil(io, [&] { return plain.done(); });
    EXPECT_TRUE(plain.value().threwCancellation);
    EXPECT_TRUE(plain.value().callerStillCancelled);
    EXPECT_TRUE(noChildrenLeft());

    // A child that ignores TERM: a second cancel during its grace changes nothing, the run still ends
    // with the child killed and reaped once the grace is over.
    auto spec = shell("trap ': > \"" + term.string() + "\"' TERM; : > \"" + ready.string() +
                      "\"; while :; do sleep 0.05; done");
    spec.terminateGrace = 2s;
    spec.clock = &clock;
    TestTask<CancelledRun> graced(io.get_executor(), runAndLookAfter(spec));
    runUntil(io, [&] { return std::filesystem::exists(ready); });
    graced.cancel();
    runUntil(io, [&] { return std::filesystem::exists(term) && clock.pendingWaits() == 1; });
    graced.cancel();
    clock.runUntilIdle();
    EXPECT_FALSE(graced.done());
    clock.advance(2s);
    runUntil(io, [&] { return graced.done(); });
    EXPECT_TRUE(graced.value().threwCancellation);
    EXPECT_TRUE(graced.value().callerStillCancelled);
    EXPECT_TRUE(noChildrenLeft());
}
