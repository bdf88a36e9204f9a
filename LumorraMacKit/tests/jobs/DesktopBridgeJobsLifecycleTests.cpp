/*
 * Checks when launchctl may be run for the desktop bridge jobs, how long a call may last and how a
 * failure on quit is named. The fixture writes a small shell script in place of launchctl; files
 * beside it steer its answers and record its calls. A manual clock moves only when the code under
 * test sleeps, so long waits take no real time. The lifecycle state and its lock belong to the
 * process, so the fixture resets the state under the lock before and after each test.
 */
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/jobs/DesktopQuitError.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/RecordingSystemLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using ServiceError = AgentBridgeServiceError;

// A launchctl over a state folder: it notes every call in "calls"; "print" answers the next line of
// "prints" (then "print-default"); "bootstrap" waits for "release" when "hold" exists; "hang" outlives any
// time limit.
constexpr const char* kFakeLaunchctl = R"sh(#!/bin/sh
dir="$(dirname "$0")"
echo "$*" >> "$dir/calls"
case "$1" in
  print)
    n=$(( $(cat "$dir/print-count" 2>/dev/null || echo 0) + 1 ))
    echo "$n" > "$dir/print-count"
    answer=$(sed -n "${n}p" "$dir/prints" 2>/dev/null)
    [ -n "$answer" ] || answer=$(cat "$dir/print-default" 2>/dev/null || echo 113)
    exit "$answer" ;;
  bootstrap)
    if [ -e "$dir/hold" ]; then
      touch "$dir/started"
      while [ ! -e "$dir/release" ]; do sleep 0.01; done
    fi
    exit 0 ;;
  hang) exec sleep 30 ;;
  fail) exit 3 ;;
esac
exit 0
)sh";

class DesktopJobsLifecycle : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    // The script finds its state files through its own location, so they have to lie in this
    // folder beside it.
    fs::path dir = home.path() / "launchctl";
    lumorra::testing::ManualClock clock;
    DesktopBridgeJobs::Execution execution;
    int sleeps = 0;

    void SetUp() override {
        fs::create_directories(dir);
        std::ofstream(dir / "launchctl") << kFakeLaunchctl;
        // A newly written file is not executable, and the script could not be started without
        // this.
        fs::permissions(dir / "launchctl", fs::perms(0755));
        execution.program = dir / "launchctl";
        execution.clock = &clock;
        // Advancing the clock is what lets a wait reach its deadline. If this only counted, a job
        // that stays listed would be waited for without end.
        execution.sleep = [this](core::Duration d) {
            ++sleeps;
            clock.advance(d);
        };
        std::scoped_lock guard(DesktopBridgeJobs::lock());
        DesktopBridgeJobs::state() = {};
    }

    // The state is the process's: leave it as a fresh process has it for the tests that follow.
    void TearDown() override {
        std::scoped_lock guard(DesktopBridgeJobs::lock());
        DesktopBridgeJobs::state() = {};
    }

    // Stands for an environment in which this process owns the job lifecycle. The lookup is passed
    // to each call, so the real environment is left alone.
    static std::optional<std::string> owned(std::string_view name) {
        if (name == DesktopBridgeJobs::variable) return "1";
        return std::nullopt;
    }
    static std::optional<std::string> notOwned(std::string_view) { return std::nullopt; }

    // An empty text still creates the file, which is enough for the flags the script tests by
    // existence.
    void set(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    // The script joins its arguments with spaces, one call to a line. Before the first call there
    // is no file and the list is empty.
    std::vector<std::string> calls() {
        std::ifstream in(dir / "calls");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // True only for the one error that means the start was not allowed. A call that is let through
    // really runs the script, so it also appears in the recorded calls.
    bool refused(const std::vector<std::string>& arguments, const platform::EnvironmentLookup& environment) {
        try {
            DesktopBridgeJobs::run(arguments, std::nullopt, execution, environment);
        } catch (const ServiceError& error) {
            return error.which() == ServiceError::Case::lifecycleNotOwned;
        }
        return false;
    }
};

// With ownership on, a start needs the migration done and the input still open. Closing the input
// cannot be undone by the migration, which stays true through the last steps.
TEST_F(DesktopJobsLifecycle, JobStartsWaitForTheMigrationAndStopForGoodOnceInputCloses) {
    const std::vector<std::string> bootstrap{"bootstrap", "gui/501", "/x.plist"};
    const std::vector<std::string> kickstart{"kickstart", "-k", "gui/501/x"};
    // Not enabled: nothing is refused (the start runs) and the state does not matter.
    EXPECT_FALSE(refused(bootstrap, notOwned));
    EXPECT_TRUE(DesktopBridgeJobs::lifecycleOpen(notOwned));

    EXPECT_TRUE(refused(bootstrap, owned));
    EXPECT_TRUE(refused(kickstart, owned));
    EXPECT_FALSE(DesktopBridgeJobs::lifecycleOpen(owned));
    // Only job starts are held back. Other commands run before the migration, and the exit status
    // of the child is returned unchanged.
    EXPECT_EQ(DesktopBridgeJobs::run({"print", "gui/501/x"}, std::nullopt, execution, owned), 113);
    EXPECT_EQ(DesktopBridgeJobs::run({"fail"}, std::nullopt, execution, owned), 3);

    {
        // The block ends before the next start, because run takes the same lock for a start and
        // would otherwise wait for this thread.
        std::scoped_lock guard(DesktopBridgeJobs::lock());
        DesktopBridgeJobs::state().migrated = true;
    }
    EXPECT_TRUE(DesktopBridgeJobs::lifecycleOpen(owned));
    EXPECT_EQ(DesktopBridgeJobs::run(bootstrap, std::nullopt, execution, owned), 0);
    EXPECT_EQ(DesktopBridgeJobs::run(kickstart, std::nullopt, execution, owned), 0);

    // Without ownership the mark has no effect, so the flag stays false until the second call.
    DesktopBridgeJobs::markInputClosed(notOwned);
    EXPECT_FALSE(DesktopBridgeJobs::state().inputClosed);
    DesktopBridgeJobs::markInputClosed(owned);
    EXPECT_TRUE(DesktopBridgeJobs::state().inputClosed);
    EXPECT_TRUE(refused(bootstrap, owned));
    EXPECT_FALSE(DesktopBridgeJobs::lifecycleOpen(owned));
    // The refused starts never reached launchctl.
    EXPECT_EQ(calls(), (std::vector<std::string>{"bootstrap gui/501 /x.plist", "print gui/501/x", "fail",
                                                 "bootstrap gui/501 /x.plist", "kickstart -k gui/501/x"}));

    // Compared with the value before the call, so the check needs no particular starting number.
    const std::uint64_t generation = DesktopBridgeJobs::state().recoveryGeneration;
    DesktopBridgeJobs::invalidateQuitRecovery();
    EXPECT_EQ(DesktopBridgeJobs::state().recoveryGeneration, generation + 1);
}

TEST_F(DesktopJobsLifecycle, AJobStartHoldsTheLockForTheWholeChild) {
    {
        std::scoped_lock guard(DesktopBridgeJobs::lock());
        DesktopBridgeJobs::state().migrated = true;
    }
    set("hold", "");
    // A value the script never exits with, so the 0 below must come from the child.
    std::int32_t status = -1;
    std::thread start([&] { status = DesktopBridgeJobs::run({"bootstrap", "gui/501", "/x.plist"}, std::nullopt, execution, owned); });
    // The script creates this file once it is inside bootstrap and waiting. Checking the lock
    // earlier could find it free simply because the thread had not got that far.
    ASSERT_TRUE(lumorra::testing::eventually([&] { return fs::exists(dir / "started"); }));
    // A stop for quit (or another start) cannot take the lock while the child runs.
    EXPECT_FALSE(DesktopBridgeJobs::lock().try_lock());
    set("release", "");
    // Joining also makes the status written by the other thread visible to this one.
    start.join();
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(DesktopBridgeJobs::lock().try_lock());
    // Given back at once, because TearDown takes the same lock.
    DesktopBridgeJobs::lock().unlock();
}

// An exit status of 0 from print means that the job is still listed. The fourth answer is not 0
// and ends the wait.
TEST_F(DesktopJobsLifecycle, ABootoutWaitsUntilTheJobIsNoLongerListed) {
    set("prints", "0\n0\n0\n113\n");
    EXPECT_EQ(DesktopBridgeJobs::execute({"bootout", "gui/501/ai.lumorra.kimi-bridge"}, std::nullopt, execution), 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"bootout gui/501/ai.lumorra.kimi-bridge",
                                                 "print gui/501/ai.lumorra.kimi-bridge",
                                                 "print gui/501/ai.lumorra.kimi-bridge",
                                                 "print gui/501/ai.lumorra.kimi-bridge",
                                                 "print gui/501/ai.lumorra.kimi-bridge"}));
    // One sleep follows each of the three answers that still list the job, and none follows the
    // last.
    EXPECT_EQ(sleeps, 3);

    // Other bootouts are not waited for.
    fs::remove(dir / "calls");
    // The wait applies to a bootout with exactly one target that names a job. The first call names
    // only a domain and the second has an extra argument, so no print follows either.
    EXPECT_EQ(DesktopBridgeJobs::execute({"bootout", "gui/501"}, std::nullopt, execution), 0);
    EXPECT_EQ(DesktopBridgeJobs::execute({"bootout", "gui/501/x", "extra"}, std::nullopt, execution), 0);
    EXPECT_EQ(calls().size(), 2u);
}

TEST_F(DesktopJobsLifecycle, AJobStillListedEndsTheWaitAfterThirtySeconds) {
    set("print-default", "0");
    const core::UptimePoint start = clock.uptime();
    // Running out of time is not an error here: the status is still that of the bootout itself.
    EXPECT_EQ(DesktopBridgeJobs::execute({"bootout", "gui/501/x"}, std::nullopt, execution), 0);
    EXPECT_EQ(clock.uptime() - start, std::chrono::seconds(30));
    // 600 sleeps in 30 seconds make 50 milliseconds a step, all of it on the manual clock.
    EXPECT_EQ(sleeps, 600);
}

// The script replaces itself with the sleep, so the child that is stopped is the sleeping process
// and none is left behind it.
TEST_F(DesktopJobsLifecycle, AChildPastItsTimeLimitIsKilled) {
    const auto began = std::chrono::steady_clock::now();
    try {
        DesktopBridgeJobs::execute({"hang"}, std::chrono::milliseconds(500), execution);
        ADD_FAILURE() << "the child was not stopped";
    } catch (const DesktopQuitError& error) {
        EXPECT_EQ(error.code(), "QuitError.launchctlTimedOut");
    }
    // Measured in real time, as the child really sleeps. Left alone it would take 30 seconds, so
    // staying under 20 proves that it was stopped, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    // A child that ends within its limit gives its status as usual.
    EXPECT_EQ(DesktopBridgeJobs::execute({"fail"}, std::chrono::seconds(20), execution), 3);

    execution.program = dir / "missing";
    // A program that cannot be started must raise an error, or a caller could take the result for
    // an exit status of launchctl.
    EXPECT_ANY_THROW(DesktopBridgeJobs::execute({"print", "gui/501/x"}, std::nullopt, execution));
}

TEST(DesktopJobsQuitFailure, TheCodeNamesThePhaseTypeAndCase) {
    lumorra::testing::RecordingSystemLog log;
    // The code is put together from the phase, the error's type and its case. The status 3 carried
    // by the error appears neither in the code nor in the log.
    EXPECT_EQ(DesktopBridgeJobs::recordQuitFailure("x", "stop", std::make_exception_ptr(ServiceError::launchctlFailed(3)), log),
              "desktop_job_stop_failed:AgentBridgeServiceError.launchctlFailed");
    // The dot in the phase becomes an underscore, so "re.store" gives "re_store". The label keeps
    // its dots in the log line.
    EXPECT_EQ(DesktopBridgeJobs::recordQuitFailure(
                  "ai.lumorra.network", "re.store",
                  std::make_exception_ptr(DesktopQuitError(DesktopQuitError::Case::deadlineReached)), log),
              "desktop_job_re_store_failed:QuitError.deadlineReached");
    // Comparing the whole list also shows that each failure is logged once, in order and at error
    // level.
    EXPECT_EQ(log.entries(),
              (std::vector<lumorra::testing::RecordingSystemLog::Entry>{
                  {platform::SystemLog::Level::error, "desktop-quit",
                   "macOS quit: x desktop_job_stop_failed:AgentBridgeServiceError.launchctlFailed"},
                  {platform::SystemLog::Level::error, "desktop-quit",
                   "macOS quit: ai.lumorra.network desktop_job_re_store_failed:QuitError.deadlineReached"}}));
}

}  // namespace
}  // namespace lumorra::mackit
