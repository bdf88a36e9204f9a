/*
 * Tests how the desktop jobs are stopped when the app quits, how a cancelled quit brings them
 * back, and how the quit's impact is worked out. The fixture passes shutdown, cancel and impact
 * calls a fake launchd as their print and run functions, so tests script its answers and read back
 * the calls it noted. A manual clock drives the deadlines: sleeps and held launchctl calls advance
 * it, which makes elapsed times exact. The job state and its locks belong to the process, so the
 * fixture resets the state around each test. A prepared stop can be undone by a cancel, while a
 * final stop goes on past failures and stays closing.
 */
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/engines/BridgeExecAgent.h"
#include "LumorraMacKit/jobs/DesktopQuitError.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/RecordingSystemLog.h"
#include "support/DesktopJobsTesting.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Jobs = DesktopBridgeJobs;
using Entry = lumorra::testing::RecordingSystemLog::Entry;

constexpr const char* kApp = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";
// Launchd names a user's GUI domain by uid, so the expected bootout and bootstrap lines need the
// uid of the process running the tests.
const std::string kUid = std::to_string(getuid());

using mackit::testing::jobPlist;
using mackit::testing::notOwned;
using mackit::testing::owned;

// The app's own form of each label's job.
std::vector<std::string> form(const std::string& label, const fs::path& home) {
    // Labels found among the exec agents take their arguments from the agent's own entry. The
    // three labels below have fixed arguments, and whatever falls through is treated as a
    // desktop-bridge label, which runs node from the installed version v1.
    for (const BridgeExecAgent& agent : BridgeExecAgent::all())
        if (agent.label == label) return {kApp, "--exec-agent", agent.name};
    if (label == "ai.lumorra.computer-harness") return {kApp, "--exec-agent", "computer-harness"};
    if (label == "ai.lumorra.hermes-bridge") return {kApp, "--exec-agent", "hermes-bridge"};
    if (label == "ai.lumorra.network") return {kApp, "--network-agent"};
    const fs::path root = home / "Library/Application Support/Lumorra/AgentBridge/versions/v1";
    return {(root / "bin/node").string(), (root / "desktop-bridge/dist/main.js").string(), "--coordinate"};
}

// launchd as the quit sees it: the loaded jobs with their arguments, source and process, and the
// scripted deviations. Every print and launchctl run is noted; either may hold the manual clock for
// its whole time limit.
class FakeLaunchd {
public:
    // What a print reports for a loaded job. Tests make a job foreign by giving it arguments or a
    // path that differ from the app's list.
    struct Job {
        std::vector<std::string> arguments;
        std::string path;
        // With nullopt the print has no pid line: the job is loaded but has no process.
        std::optional<int> pid = 100;
    };

    explicit FakeLaunchd(lumorra::testing::ManualClock& clock) : clock_(clock) {}

    // Replaces a job already loaded under the label, so a test can install a job and then load a
    // variant of it.
    void load(const std::string& label, Job job) {
        std::scoped_lock guard(mutex_);
        loaded_[label] = std::move(job);
    }
    // Drops the job without a bootout. No copy goes to booted_, so a later bootstrap of the label
    // is noted but may not load it again.
    void unload(const std::string& label) {
        std::scoped_lock guard(mutex_);
        loaded_.erase(label);
    }
    bool isLoaded(const std::string& label) {
        std::scoped_lock guard(mutex_);
        return loaded_.count(label) > 0;
    }
    // A print status other than the job's (nullopt: launchctl gives no answer).
    void printAs(const std::string& label, std::optional<int> status) {
        // The scripted status wins over the loaded job for as long as the test runs, and it comes
        // with empty text.
        std::scoped_lock guard(mutex_);
        prints_[label] = status;
    }
    // The bootout returns 0 but launchd keeps listing the job.
    void stick(const std::string& label) {
        std::scoped_lock guard(mutex_);
        stuck_.insert(label);
    }
    // The bootout outlives its time limit.
    void failBootout(const std::string& label) {
        std::scoped_lock guard(mutex_);
        failing_.insert(label);
    }
    void holdRuns(bool hold) { holdRuns_ = hold; }
    void holdPrintsOf(const std::string& label) {
        std::scoped_lock guard(mutex_);
        holdPrints_.insert(label);
    }

    std::optional<LaunchctlPrint> print(const std::string& label, core::Duration timeout) {
        std::unique_lock guard(mutex_);
        // Checked on every print, so a caller that goes on after its deadline with no time left
        // fails the test here, as does one that asks for more than 750 ms.
        EXPECT_GT(timeout, core::Duration::zero());
        EXPECT_LE(timeout, 750ms);
        // Noted before the answer is chosen, so prints that get no answer are counted too.
        calls_.push_back("print " + label);
        // Read while the lock is held, because the clock is advanced only after the lock has been
        // released.
        const bool hold = holdPrints_.count(label) > 0;
        std::optional<LaunchctlPrint> answer;
        if (const auto scripted = prints_.find(label); scripted != prints_.end()) {
            if (scripted->second) answer = LaunchctlPrint{*scripted->second, ""};
        } else if (const auto job = loaded_.find(label); job == loaded_.end()) {
            // Status 113 stands for a label that is not loaded. The quit passes over such a job
            // without a failure, unlike other nonzero statuses such as the scripted 5.
            answer = LaunchctlPrint{113, ""};
        } else {
            // Builds the part of launchctl's print layout that the quit reads: the list's path,
            // the arguments one to a line, and the pid when there is one.
            std::string text = "gui/" + kUid + "/" + label + " = {\n\tpath = " + job->second.path + "\n\targuments = {\n";
            for (const auto& argument : job->second.arguments) text += "\t\t" + argument + "\n";
            text += "\t}\n";
            if (job->second.pid) text += "\tpid = " + std::to_string(*job->second.pid) + "\n";
            answer = LaunchctlPrint{0, text + "}\n"};
        }
        // Released before the clock is touched, so a held call does not keep other threads out of
        // the fake while time moves on.
        guard.unlock();
        if (hold) clock_.advance(timeout);
        return answer;
    }

    std::int32_t run(const std::vector<std::string>& arguments, core::Duration timeout) {
        std::unique_lock guard(mutex_);
        EXPECT_GT(timeout, core::Duration::zero());
        // A single launchctl run may take at most 2 s, however much of the quit's own time is
        // left.
        EXPECT_LE(timeout, 2s);
        std::string line;
        for (const auto& argument : arguments) line += (line.empty() ? "" : " ") + argument;
        calls_.push_back(line);
        // Stays 0 throughout: a stuck or unknown label also reports success, so the caller has to
        // find out by a print whether the job has really gone.
        std::int32_t status = 0;
        if (arguments.size() == 2 && arguments[0] == "bootout") {
            // The target has the form gui/<uid>/<label>, and the label is what follows the last
            // slash.
            const std::string label = arguments[1].substr(arguments[1].rfind('/') + 1);
            // Thrown before the job is touched, so the job stays loaded. The guard unlocks as the
            // exception leaves, and the clock does not advance even when runs are held.
            if (failing_.count(label)) throw DesktopQuitError(DesktopQuitError::Case::launchctlTimedOut);
            if (const auto job = loaded_.find(label); job != loaded_.end() && !stuck_.count(label)) {
                // The copy is what a later bootstrap loads again. It is not removed then, so a job
                // can go through several stops and restores.
                booted_[label] = job->second;
                loaded_.erase(job);
            }
        } else if (arguments.size() == 3 && arguments[0] == "bootstrap") {
            // Noted whether or not a booted-out copy exists, so tests can check the order of
            // restores even for a job this fake cannot bring back.
            bootstrapped_.push_back(arguments[2]);
            // A job booted out comes back as it was.
            const std::string label = fs::path(arguments[2]).stem().string();
            if (const auto job = booted_.find(label); job != booted_.end()) loaded_[label] = job->second;
        }
        guard.unlock();
        if (holdRuns_) clock_.advance(timeout);
        return status;
    }

    std::vector<std::string> calls() {
        std::scoped_lock guard(mutex_);
        return calls_;
    }
    std::vector<std::string> bootstrapped() {
        std::scoped_lock guard(mutex_);
        return bootstrapped_;
    }
    // Clears the notes alone. Loaded jobs and scripted deviations stay, so a test can look at the
    // cancel's calls apart from the stop's.
    void clearCalls() {
        std::scoped_lock guard(mutex_);
        calls_.clear();
        bootstrapped_.clear();
    }

private:
    lumorra::testing::ManualClock& clock_;
    std::mutex mutex_;
    std::map<std::string, Job> loaded_, booted_;
    std::map<std::string, std::optional<int>> prints_;
    std::set<std::string> stuck_, failing_, holdPrints_;
    // Atomic because run reads it after giving up the mutex.
    std::atomic<bool> holdRuns_ = false;
    std::vector<std::string> calls_, bootstrapped_;
};

// Holds the temporary home, the clock, the fake launchd and the callbacks that the calls under
// test receive. Its helpers make the calls with these members, so a test changes a stop by
// changing a member first, such as context.environment or run.
class DesktopJobsQuit : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome temporary;
    fs::path home = temporary.path();
    lumorra::testing::ManualClock clock;
    // Keeps a reference to clock, which is therefore declared before it and destroyed after it.
    FakeLaunchd launchd{clock};
    std::shared_ptr<lumorra::testing::RecordingSystemLog> log = std::make_shared<lumorra::testing::RecordingSystemLog>();
    Jobs::QuitContext context;
    std::vector<std::pair<std::string, std::string>> failures;
    // Guards failures, since the observer runs on whichever thread called the stop.
    std::mutex failuresLock;
    Jobs::TimedInspect inspect = [this](const std::string& label, core::Duration timeout) {
        return launchd.print(label, timeout);
    };
    // A test may assign another function here to watch the limits; the helpers below pass on
    // whatever it holds at the time of the call.
    Jobs::TimedRun run = [this](const std::vector<std::string>& arguments, core::Duration timeout) {
        return launchd.run(arguments, timeout);
    };
    Jobs::FailureObserver onFailure = [this](const std::string& subject, const std::string& phase) {
        std::scoped_lock guard(failuresLock);
        failures.emplace_back(subject, phase);
    };

    void SetUp() override {
        context.environment = owned;
        context.execution.clock = &clock;
        // A sleep moves the manual clock at once, so a stop that polls until its deadline takes no
        // real time and still uses up exactly its limit.
        context.execution.sleep = [this](core::Duration d) { clock.advance(d); };
        context.log = log;
        std::scoped_lock guard(Jobs::lock());
        Jobs::state() = {};
        // Set by hand because the impact is not asked for before the migration: it would come back
        // empty without a single print.
        Jobs::state().migrated = true;
    }

    // The state is the process's: leave it as a fresh process has it for the tests that follow.
    void TearDown() override {
        std::scoped_lock guard(Jobs::lock());
        Jobs::state() = {};
    }

    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // The app's own list of the label, and its job loaded from it.
    void install(const std::string& label, bool load = true) {
        // Writes the list first and loads the job with the same arguments and path, so the quit
        // sees the job as the app's own. With load false the list is there but a print answers
        // 113.
        const fs::path path = Jobs::plist(label, home, owned);
        write(path, jobPlist(label, form(label, home)));
        if (load) launchd.load(label, {form(label, home), path.string()});
    }
    // The prepared stop: a failure undoes it, and a success leaves its jobs owed to a later
    // cancel. Without a timeout it has 10 s, as the test with a job that stays listed shows.
    bool stop(std::optional<core::Duration> timeout = std::nullopt) {
        return Jobs::shutdown(home, true, timeout, inspect, run, onFailure, context);
    }
    // The final stop: it goes on past failures and restores nothing. Without a timeout it has 6 s.
    bool finalStop(std::optional<core::Duration> timeout = std::nullopt) {
        return Jobs::shutdown(home, false, timeout, inspect, run, onFailure, context);
    }
    void cancel(core::Duration timeout = 30s) { Jobs::cancelPreparedQuit(home, timeout, inspect, run, context); }
    // Labels in the order they are owed to a cancel. No recovery and a recovery without jobs both
    // give an empty list, so tests that need to tell them apart look at quitRecovery itself. It
    // takes no lock, so call it when no other thread is using the state.
    std::vector<std::string> recovered() {
        std::vector<std::string> labels;
        if (Jobs::state().quitRecovery)
            for (const DesktopJob& job : Jobs::state().quitRecovery->jobs) labels.push_back(job.label);
        return labels;
    }
    // Error messages in the order they were logged, with info entries such as the stopping lines
    // left out. They add up over a test and are not cleared between stops.
    std::vector<std::string> errors() {
        std::vector<std::string> lines;
        for (const Entry& entry : log->entries())
            if (entry.level == platform::SystemLog::Level::error) lines.push_back(entry.message);
        return lines;
    }
    static std::string bootout(const std::string& label) { return "bootout gui/" + kUid + "/" + label; }
    std::string bootstrap(const std::string& label) {
        return "bootstrap gui/" + kUid + " " + Jobs::plist(label, home, owned).string();
    }
    bool closing() {
        std::scoped_lock guard(Jobs::lock());
        return Jobs::state().closing;
    }
};

TEST_F(DesktopJobsQuit, WithoutTheSwitchNothingIsStoppedReportedOrRestored) {
    install("ai.lumorra.kimi-bridge");
    context.environment = notOwned;
    // A made-up recovery, planted so that the cancel has something it could restore. It must still
    // be there afterwards: without ownership the cancel neither runs nor forgets it.
    Jobs::state().quitRecovery = Jobs::QuitRecovery{0, {{"ai.lumorra.kimi-bridge", "/x.plist", {"x"}}}};
    EXPECT_TRUE(stop());
    EXPECT_TRUE(finalStop());
    cancel();
    EXPECT_EQ(recovered(), std::vector<std::string>{"ai.lumorra.kimi-bridge"});
    EXPECT_FALSE(closing());

    // One context serves as both the main and the blocking executor, which is enough here because
    // no print is made.
    boost::asio::io_context main;
    lumorra::testing::TestTask<Jobs::QuitImpact> impact(main.get_executor(),
                                                        Jobs::quitImpact(home, inspect, main.get_executor(), notOwned));
    main.run();
    EXPECT_EQ(impact.value(), Jobs::QuitImpact{});
    EXPECT_TRUE(launchd.calls().empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(DesktopJobsQuit, APreparedStopThenCancelBringsTheJobsBackInReverseOrder) {
    fs::create_directories(home / "Library/Application Support/Lumorra/AgentBridge/versions/v1");
    for (const std::string& label : Jobs::labels()) install(label);

    EXPECT_TRUE(stop());
    EXPECT_TRUE(failures.empty());
    // Jobs are owed in the order they were stopped, which is the order of the labels. The cancel
    // walks this list backwards.
    EXPECT_EQ(recovered(), Jobs::labels());
    // No job may start until the quit is cancelled.
    EXPECT_TRUE(closing());
    for (const std::string& label : Jobs::labels()) EXPECT_FALSE(launchd.isLoaded(label)) << label;
    const auto calls = launchd.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.starts_with("bootout"); }), 13);
    EXPECT_EQ(log->entries().front(),
              (Entry{platform::SystemLog::Level::info, "desktop-quit", "macOS quit: stopping ai.lumorra.desktop-bridge.claude"}));

    launchd.clearCalls();
    cancel();
    std::vector<std::string> expected;
    for (auto it = Jobs::labels().rbegin(); it != Jobs::labels().rend(); ++it)
        expected.push_back(Jobs::plist(*it, home, owned).string());
    EXPECT_EQ(launchd.bootstrapped(), expected);
    // Pins the end that matters: the network job is the last to be stopped and the first to come
    // back, ahead of the agents.
    EXPECT_EQ(expected.front(), Jobs::plist("ai.lumorra.network", home, owned).string());
    EXPECT_FALSE(Jobs::state().quitRecovery);
    EXPECT_FALSE(closing());
    EXPECT_TRUE(errors().empty());
    for (const std::string& label : Jobs::labels()) EXPECT_TRUE(launchd.isLoaded(label)) << label;
}

TEST_F(DesktopJobsQuit, ASecondPreparedStopKeepsWhatTheFirstOwesForTheCancel) {
    install("ai.lumorra.kimi-bridge");
    install("ai.lumorra.network");
    EXPECT_TRUE(stop());
    // The UI shell asks again before cancelling: nothing runs, but the first stop's jobs are still owed.
    install("ai.lumorra.grok-bridge");
    EXPECT_TRUE(stop());
    // The new job is added after those already owed, so the list follows the order of the stops.
    // Within a single stop grok would come before kimi.
    EXPECT_EQ(recovered(),
              (std::vector<std::string>{"ai.lumorra.kimi-bridge", "ai.lumorra.network", "ai.lumorra.grok-bridge"}));
    cancel();
    for (const char* label : {"ai.lumorra.kimi-bridge", "ai.lumorra.network", "ai.lumorra.grok-bridge"})
        EXPECT_TRUE(launchd.isLoaded(label)) << label;
    EXPECT_FALSE(Jobs::state().quitRecovery);

    // A sign-out between two stops abandons what the first owed.
    EXPECT_TRUE(stop());
    // Everything is already out by now, so the second stop finds no job of its own. Had the first
    // stop's debt survived the sign-out, recovered() would list its three jobs.
    Jobs::invalidateQuitRecovery();
    EXPECT_TRUE(stop());
    EXPECT_TRUE(recovered().empty());
}

TEST_F(DesktopJobsQuit, WhatIsNotLoadedIsLeftAloneAndAnUnreadableJobFailsItsInspect) {
    install("ai.lumorra.kimi-bridge", false);  // print 113
    install("ai.lumorra.qvt-bridge");
    install("ai.lumorra.pi-bridge");
    // Status 5 is neither a readable job nor the 113 of an absent one, so the quit cannot tell
    // whose job it is and reports it as not owned.
    launchd.printAs("ai.lumorra.qvt-bridge", 5);

    // The prepared stop sees it could not read every job and stops none.
    EXPECT_FALSE(stop());
    EXPECT_EQ(failures, (std::vector<std::pair<std::string, std::string>>{{"ai.lumorra.qvt-bridge", "inspect"}}));
    EXPECT_EQ(errors(), std::vector<std::string>{
                            "macOS quit: ai.lumorra.qvt-bridge desktop_job_inspect_failed:AgentBridgeServiceError.lifecycleNotOwned"});
    // The inspect phase covers all the labels before the first bootout, so one unreadable job is
    // enough to leave pi untouched.
    EXPECT_TRUE(launchd.isLoaded("ai.lumorra.pi-bridge"));
    EXPECT_EQ(recovered(), std::vector<std::string>{});
    EXPECT_FALSE(closing());

    // The final stop goes on past it.
    failures.clear();
    EXPECT_FALSE(finalStop());
    EXPECT_EQ(failures, (std::vector<std::pair<std::string, std::string>>{{"ai.lumorra.qvt-bridge", "inspect"}}));
    EXPECT_FALSE(launchd.isLoaded("ai.lumorra.pi-bridge"));
    const auto calls = launchd.calls();
    // Kimi has a list but answered 113, so it gets neither a bootout nor a failure.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), bootout("ai.lumorra.kimi-bridge")), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), bootout("ai.lumorra.pi-bridge")), 1);
    // Set although the final stop returned false. After a failed prepared stop it is cleared, as
    // checked above.
    EXPECT_TRUE(closing());
}

TEST_F(DesktopJobsQuit, OnlyTheAppsOwnJobsAreStoppedAndALegacyOneComesBackFromItsList) {
    // The app's list names the label, but the loaded job runs other arguments.
    install("ai.lumorra.kimi-bridge", false);
    launchd.load("ai.lumorra.kimi-bridge", {{kApp, "--exec-agent", "qvt-bridge"}, "/elsewhere.plist"});
    // Only an app-owned legacy list; the job was loaded from another list with other arguments.
    const fs::path qvtLegacy = Jobs::legacyPlist("ai.lumorra.qvt-bridge", home);
    write(qvtLegacy, jobPlist("ai.lumorra.qvt-bridge", form("ai.lumorra.qvt-bridge", home)));
    launchd.load("ai.lumorra.qvt-bridge", {{"/usr/bin/other"}, "/other.plist"});
    // Loaded from its legacy list with the app's arguments.
    const fs::path piLegacy = Jobs::legacyPlist("ai.lumorra.pi-bridge", home);
    write(piLegacy, jobPlist("ai.lumorra.pi-bridge", form("ai.lumorra.pi-bridge", home)));
    launchd.load("ai.lumorra.pi-bridge", {form("ai.lumorra.pi-bridge", home), piLegacy.string()});

    EXPECT_FALSE(finalStop());
    // The two mismatches are treated differently: kimi has the app's current list, so a foreign
    // job under its label is a failure, while qvt, with just a legacy list and a job from
    // elsewhere, is passed over in silence.
    EXPECT_EQ(failures, (std::vector<std::pair<std::string, std::string>>{{"ai.lumorra.kimi-bridge", "inspect"}}));
    EXPECT_EQ(errors(), std::vector<std::string>{
                            "macOS quit: ai.lumorra.kimi-bridge desktop_job_inspect_failed:AgentBridgeServiceError.lifecycleNotOwned"});
    EXPECT_TRUE(launchd.isLoaded("ai.lumorra.kimi-bridge"));
    EXPECT_TRUE(launchd.isLoaded("ai.lumorra.qvt-bridge"));
    EXPECT_FALSE(launchd.isLoaded("ai.lumorra.pi-bridge"));

    // A prepared stop of the legacy job, then its cancel, bootstraps the legacy list.
    fs::remove(Jobs::plist("ai.lumorra.kimi-bridge", home, owned));
    launchd.unload("ai.lumorra.kimi-bridge");
    launchd.load("ai.lumorra.pi-bridge", {form("ai.lumorra.pi-bridge", home), piLegacy.string()});
    failures.clear();
    EXPECT_TRUE(stop());
    EXPECT_TRUE(failures.empty());
    // The recovery keeps the path the job was loaded from, which is why the cancel bootstraps the
    // legacy list and not the current one.
    EXPECT_EQ(Jobs::state().quitRecovery->jobs,
              (std::vector<DesktopJob>{{"ai.lumorra.pi-bridge", piLegacy, form("ai.lumorra.pi-bridge", home)}}));
    cancel();
    EXPECT_EQ(launchd.bootstrapped(), std::vector<std::string>{piLegacy.string()});
}

TEST_F(DesktopJobsQuit, TheFinalStopEndsAtItsDeadlineWhateverLaunchctlTakes) {
    const std::vector<std::string> labels{"ai.lumorra.grok-bridge", "ai.lumorra.kimi-bridge", "ai.lumorra.qvt-bridge",
                                          "ai.lumorra.opencode-bridge", "ai.lumorra.pi-bridge"};
    for (const auto& label : labels) install(label);
    // Every bootout uses up its whole time limit (2 s): the deadline passes after the third.
    launchd.holdRuns(true);
    const core::UptimePoint began = clock.uptime();
    EXPECT_FALSE(finalStop());
    // The bootouts end at 2 s, 4 s and 6 s, which is the whole limit. No later call may start, so
    // the clock stands at exactly 6 s.
    EXPECT_EQ(clock.uptime() - began, 6s);
    // The order shows two passes. The first sends the bootouts and reports opencode and pi as late
    // when no time is left for them; the second should confirm grok, kimi and qvt, but has no time
    // for a print and reports them as failed.
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "macOS quit: ai.lumorra.opencode-bridge desktop_job_stop_failed:QuitError.deadlineReached",
                            "macOS quit: ai.lumorra.pi-bridge desktop_job_stop_failed:QuitError.deadlineReached",
                            "macOS quit: ai.lumorra.grok-bridge desktop_job_stop_failed:AgentBridgeServiceError.launchctlFailed",
                            "macOS quit: ai.lumorra.kimi-bridge desktop_job_stop_failed:AgentBridgeServiceError.launchctlFailed",
                            "macOS quit: ai.lumorra.qvt-bridge desktop_job_stop_failed:AgentBridgeServiceError.launchctlFailed"}));
    const auto calls = launchd.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.starts_with("bootout"); }), 3);
    EXPECT_TRUE(launchd.isLoaded("ai.lumorra.pi-bridge"));
    // The final stop leaves the recovery as it was and stays closing.
    EXPECT_FALSE(Jobs::state().quitRecovery);
    EXPECT_TRUE(closing());
}

TEST_F(DesktopJobsQuit, ADeadlinePassingDuringAnOwnershipPrintFailsThatStopAsLate) {
    install("ai.lumorra.kimi-bridge");
    install("ai.lumorra.qvt-bridge");
    // The inspect phase and kimi's stop take no time; qvt's prints hold for their whole limit, so its
    // second print (the ownership test) ends at the deadline.
    launchd.holdPrintsOf("ai.lumorra.qvt-bridge");
    // If qvt's inspect print takes its full 750 ms of the 1 s, 250 ms remain for the ownership
    // print, which then ends right at the deadline, before a bootout could be sent.
    EXPECT_FALSE(finalStop(1s));
    // kimi's bootout went through, but no print could confirm it before the deadline.
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "macOS quit: ai.lumorra.qvt-bridge desktop_job_stop_failed:QuitError.deadlineReached",
                            "macOS quit: ai.lumorra.kimi-bridge desktop_job_stop_failed:AgentBridgeServiceError.launchctlFailed"}));
    // Gone from launchd although its stop was reported as failed: the error means not confirmed,
    // and need not mean still running.
    EXPECT_FALSE(launchd.isLoaded("ai.lumorra.kimi-bridge"));
    EXPECT_TRUE(launchd.isLoaded("ai.lumorra.qvt-bridge"));
}

TEST_F(DesktopJobsQuit, AJobStillListedAtTheDeadlineIsKeptForTheCancel) {
    for (const auto& label : {"ai.lumorra.grok-bridge", "ai.lumorra.kimi-bridge", "ai.lumorra.qvt-bridge"}) install(label);
    // The bootout returns 0, so the loop goes on to qvt and the trouble shows only when the prints
    // keep listing kimi.
    launchd.stick("ai.lumorra.kimi-bridge");
    const core::UptimePoint began = clock.uptime();
    EXPECT_FALSE(stop());
    EXPECT_EQ(failures, (std::vector<std::pair<std::string, std::string>>{{"ai.lumorra.kimi-bridge", "stop"}}));
    EXPECT_EQ(errors(), std::vector<std::string>{
                            "macOS quit: ai.lumorra.kimi-bridge desktop_job_stop_failed:AgentBridgeServiceError.launchctlFailed"});
    // The stop keeps asking for kimi until its full limit of 10 s is used up. The fake's restores
    // take no time on the clock.
    EXPECT_EQ(clock.uptime() - began, 10s);
    // The confirmed stops came back at once (last first); the listed one waits for the cancel.
    EXPECT_EQ(launchd.bootstrapped(), (std::vector<std::string>{Jobs::plist("ai.lumorra.qvt-bridge", home, owned).string(),
                                                                Jobs::plist("ai.lumorra.grok-bridge", home, owned).string()}));
    // Kimi could not be bootstrapped while launchd still listed it, so it alone stays owed.
    EXPECT_EQ(recovered(), std::vector<std::string>{"ai.lumorra.kimi-bridge"});
    EXPECT_FALSE(closing());

    // launchd let it go in the end: the cancel brings it back.
    launchd.unload("ai.lumorra.kimi-bridge");
    launchd.clearCalls();
    cancel(1s);
    // Checks the noted bootstrap and not isLoaded: a stuck job was never copied to booted_, so the
    // fake does not load it again.
    EXPECT_EQ(launchd.bootstrapped(), std::vector<std::string>{Jobs::plist("ai.lumorra.kimi-bridge", home, owned).string()});
    // The one error is still the stop's from before: the cancel added none.
    EXPECT_EQ(errors().size(), 1u);
    EXPECT_FALSE(Jobs::state().quitRecovery);
}

TEST_F(DesktopJobsQuit, AFailedPreparedStopRestoresWhatItStoppedAndLeavesTheRestRunning) {
    for (const auto& label : {"ai.lumorra.grok-bridge", "ai.lumorra.kimi-bridge", "ai.lumorra.qvt-bridge"}) install(label);
    // This bootout throws, which ends the loop of a prepared stop at once. That differs from a
    // stuck job, where the bootouts after it are still sent.
    launchd.failBootout("ai.lumorra.kimi-bridge");
    EXPECT_FALSE(stop());
    EXPECT_EQ(failures, (std::vector<std::pair<std::string, std::string>>{{"ai.lumorra.kimi-bridge", "stop"}}));
    EXPECT_EQ(errors(), std::vector<std::string>{
                            "macOS quit: ai.lumorra.kimi-bridge desktop_job_stop_failed:QuitError.launchctlTimedOut"});
    const auto calls = launchd.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), bootout("ai.lumorra.qvt-bridge")), 0);
    EXPECT_TRUE(launchd.isLoaded("ai.lumorra.qvt-bridge"));
    // Grok, stopped before kimi failed, is brought back within the same call, so no cancel is
    // needed and the recovery ends up empty.
    EXPECT_EQ(launchd.bootstrapped(), std::vector<std::string>{Jobs::plist("ai.lumorra.grok-bridge", home, owned).string()});
    EXPECT_EQ(recovered(), std::vector<std::string>{});
    // Job starts are allowed again.
    EXPECT_FALSE(closing());
}

TEST_F(DesktopJobsQuit, ARestoreAfterTheDeadlineGetsSixMoreSeconds) {
    install("ai.lumorra.grok-bridge");
    install("ai.lumorra.kimi-bridge");
    launchd.stick("ai.lumorra.kimi-bridge");
    // The restore's calls come after the stop's deadline: they are limited by the six seconds more.
    std::vector<core::Duration> limits;
    // Notes each bootstrap's limit and passes the call on. It holds limits by reference, which
    // works because the stop that uses it runs within this test body.
    run = [&](const std::vector<std::string>& arguments, core::Duration timeout) {
        if (arguments[0] == "bootstrap") limits.push_back(timeout);
        return launchd.run(arguments, timeout);
    };
    EXPECT_FALSE(stop(3s));
    // The 3 s are used up waiting for kimi. With the old deadline the bootstrap would have no time
    // left; with six more seconds it gets the 2 s a single run may have.
    EXPECT_EQ(limits, std::vector<core::Duration>{2s});
    EXPECT_EQ(launchd.bootstrapped(), std::vector<std::string>{Jobs::plist("ai.lumorra.grok-bridge", home, owned).string()});
}

TEST_F(DesktopJobsQuit, ARestoreIsAbandonedAfterASignOutOrOnceInputClosed) {
    for (const auto& label : {"ai.lumorra.kimi-bridge", "ai.lumorra.qvt-bridge"}) install(label);

    ASSERT_TRUE(stop());
    Jobs::invalidateQuitRecovery();
    cancel();
    EXPECT_TRUE(launchd.bootstrapped().empty());
    EXPECT_FALSE(Jobs::state().quitRecovery);
    // After a sign-out the cancel still ends the quit and lets jobs start again; it just brings
    // none back.
    EXPECT_FALSE(closing());
    EXPECT_TRUE(errors().empty());

    // The abandoned restore left both jobs out, so they are loaded again for the second half.
    for (const auto& label : {"ai.lumorra.kimi-bridge", "ai.lumorra.qvt-bridge"}) install(label);
    ASSERT_TRUE(stop());
    Jobs::markInputClosed(owned);
    cancel();
    EXPECT_TRUE(launchd.bootstrapped().empty());
    EXPECT_FALSE(Jobs::state().quitRecovery);
    // Once input is closed there is no way back from the quit: the cancel drops the recovery and
    // yet leaves closing set.
    EXPECT_TRUE(closing());
}

TEST_F(DesktopJobsQuit, AnEngineSignedOutOrDisconnectedAfterTheStopIsNotBroughtBack) {
    const std::vector<std::string> labels{"ai.lumorra.desktop-bridge.claude", "ai.lumorra.desktop-bridge.codex",
                                          "ai.lumorra.kimi-bridge", "ai.lumorra.qvt-bridge", "ai.lumorra.network"};
    for (const auto& label : labels) install(label);
    ASSERT_TRUE(stop());
    // This marker concerns the claude bridge and the next one codex. An empty file is enough, and
    // both were written after the stop, so the cancel has to look at them again itself.
    write(home / ".lumorra/cc-explicitly-disconnected", "");
    write(home / ".lumorra/codex-signed-out", "");
    // A list that changed meanwhile drops its job too; one that cannot be read keeps it for later.
    write(Jobs::plist("ai.lumorra.kimi-bridge", home, owned), jobPlist("ai.lumorra.kimi-bridge", {"/other"}));
    write(Jobs::plist("ai.lumorra.qvt-bridge", home, owned), "not a property list");
    cancel(1s);
    EXPECT_EQ(launchd.bootstrapped(), std::vector<std::string>{Jobs::plist("ai.lumorra.network", home, owned).string()});
    // The dropped jobs, claude, codex and kimi, log nothing. Qvt's unreadable list uses up the
    // cancel's 1 s and is the one error.
    EXPECT_EQ(errors(), std::vector<std::string>{
                            "macOS quit: ai.lumorra.qvt-bridge desktop_job_restore_failed:QuitError.deadlineReached"});
}

TEST_F(DesktopJobsQuit, APreparedStopNeverQueuesButTheFinalStopWaits) {
    install("ai.lumorra.kimi-bridge");
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex orderLock;
    std::vector<std::string> order;
    const auto tagged = [&](std::string tag, bool gate) {
        // The flag sits behind a shared pointer so that copies of the function share it and the
        // const call operator can change it. The exchange yields true just once, so a gated
        // function blocks in its first print and runs freely afterwards.
        return [&, tag, gate, first = std::make_shared<bool>(true)](const std::string& label, core::Duration timeout) {
            if (gate && std::exchange(*first, false)) {
                entered.set_value();
                released.wait();
            }
            {
                std::scoped_lock guard(orderLock);
                order.push_back(tag);
            }
            return launchd.print(label, timeout);
        };
    };
    Jobs::TimedInspect held = tagged("first", true);
    std::thread first([&] { EXPECT_TRUE(Jobs::shutdown(home, true, std::nullopt, held, run, {}, context)); });
    // From here on the first stop is known to be inside a print, holding the stop lock, so the
    // next call meets it without relying on timing.
    entered.get_future().wait();

    EXPECT_FALSE(stop());
    EXPECT_EQ(failures, (std::vector<std::pair<std::string, std::string>>{{"services", "busy"}}));
    EXPECT_EQ(errors(), std::vector<std::string>{"macOS quit: job shutdown is already running"});

    Jobs::TimedInspect later = tagged("final", false);
    // It does not matter whether this thread reaches the lock before or after the release below.
    // In both cases it must wait for the first stop to finish, and it finds kimi already gone.
    std::thread last([&] { EXPECT_TRUE(Jobs::shutdown(home, false, std::nullopt, later, run, {}, context)); });
    release.set_value();
    first.join();
    last.join();
    // Every print of the final stop came after the first had finished.
    ASSERT_NE(std::find(order.begin(), order.end(), "final"), order.end());
    const auto firstEnd = std::find(order.begin(), order.end(), "final");
    EXPECT_TRUE(std::all_of(firstEnd, order.end(), [](const auto& tag) { return tag == "final"; }));
    // Waiting is no error: the single entry is the refused prepared stop's.
    EXPECT_EQ(errors().size(), 1u);
}

TEST_F(DesktopJobsQuit, APreparedStopIsBusyWhileAJobStarts) {
    install("ai.lumorra.kimi-bridge");
    std::promise<void> holding, release;
    // Another thread holds the state lock, as a job start does while it runs. The stop must give
    // up at once, for the lock is released only after stop() has returned.
    std::thread start([&] {
        std::scoped_lock guard(Jobs::lock());
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();
    EXPECT_FALSE(stop());
    release.set_value();
    start.join();
    EXPECT_EQ(failures, (std::vector<std::pair<std::string, std::string>>{{"services", "busy"}}));
    EXPECT_EQ(errors(), std::vector<std::string>{"macOS quit: job installation is still running"});
    EXPECT_TRUE(launchd.calls().empty());
    EXPECT_FALSE(closing());
    // The stop lock was given back.
    ASSERT_TRUE(Jobs::shutdownLock().try_lock());
    Jobs::shutdownLock().unlock();
}

class DesktopJobsQuitImpact : public DesktopJobsQuit {
protected:
    // Runs the impact to its end: the coroutine on this thread, the prints on the pool. The pool
    // is joined before the value is read, so no print still uses the test's locals afterwards. The
    // ten threads are needed by the barrier test, where ten prints block together.
    Jobs::QuitImpact impact(const Jobs::TimedInspect& check, unsigned threads = 10) {
        boost::asio::io_context main;
        boost::asio::thread_pool blocking(threads);
        lumorra::testing::TestTask<Jobs::QuitImpact> task(main.get_executor(),
                                                          Jobs::quitImpact(home, check, blocking.get_executor(), owned));
        main.run();
        blocking.join();
        return task.value();
    }
};

TEST_F(DesktopJobsQuitImpact, TheTenAgentsAreCheckedAtOnce) {
    // All 13 labels are loaded, but just ten of them stand for an engine, so three must not be
    // asked about.
    for (const std::string& label : Jobs::labels()) install(label);
    // Ten prints that each wait for all ten: only checks that run at once can finish.
    std::barrier all(10);
    std::atomic<int> prints = 0;
    const Jobs::TimedInspect together = [&](const std::string& label, core::Duration timeout) {
        EXPECT_EQ(timeout, 750ms);
        ++prints;
        // Fewer than ten checks at once would wait here forever, and so would an eleventh print,
        // so a mistake shows up as a hanging test.
        all.arrive_and_wait();
        return launchd.print(label, timeout);
    };
    const Jobs::QuitImpact answer = impact(together);
    EXPECT_TRUE(answer.complete);
    EXPECT_EQ(prints, 10);
    const std::set<std::string> engines(answer.engines.begin(), answer.engines.end());
    EXPECT_EQ(engines, (std::set<std::string>{"claude", "codex", "cursor", "grok", "kimi", "qvt", "opencode",
                                              "antigravity", "pi", "hermes"}));
    // The set above hides duplicates and order; the size makes sure that no engine is named twice.
    EXPECT_EQ(answer.engines.size(), 10u);
}

TEST_F(DesktopJobsQuitImpact, AnUnansweredCheckLeavesItsEngineOutAndTheAnswerIncomplete) {
    install("ai.lumorra.kimi-bridge");
    install("ai.lumorra.qvt-bridge");
    install("ai.lumorra.pi-bridge");
    install("ai.lumorra.hermes-bridge");
    install("ai.lumorra.network");  // never part of the impact
    // Loads pi again without a pid. Its job is the app's own but has no process, so the quit would
    // not interrupt anything and pi is left out.
    launchd.load("ai.lumorra.pi-bridge", {form("ai.lumorra.pi-bridge", home),
                                          Jobs::plist("ai.lumorra.pi-bridge", home, owned).string(), std::nullopt});
    launchd.printAs("ai.lumorra.qvt-bridge", std::nullopt);
    const Jobs::QuitImpact answer = impact(inspect);
    EXPECT_EQ(std::set<std::string>(answer.engines.begin(), answer.engines.end()),
              (std::set<std::string>{"kimi", "hermes"}));
    // Qvt got no answer, so the caller must not take the list as the full set of running engines.
    EXPECT_FALSE(answer.complete);
    const auto calls = launchd.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "print ai.lumorra.network"), 0);
}

TEST_F(DesktopJobsQuitImpact, BeforeTheMigrationOrWhileClosingNothingIsAsked) {
    install("ai.lumorra.kimi-bridge");
    {
        // The inner scope gives the lock back before the impact is asked for, since that reads the
        // same state.
        std::scoped_lock guard(Jobs::lock());
        Jobs::state().migrated = false;
    }
    EXPECT_EQ(impact(inspect), Jobs::QuitImpact{});
    {
        std::scoped_lock guard(Jobs::lock());
        Jobs::state().migrated = true;
        Jobs::state().closing = true;
    }
    EXPECT_EQ(impact(inspect), Jobs::QuitImpact{});
    // Covers both cases: the empty answers come from the state alone, without a print.
    EXPECT_TRUE(launchd.calls().empty());
}

// Real threads: prepared stops, cancels, job starts through the gated entry and sign-outs at once. Under
// ThreadSanitizer this shows the locks are always taken in one order and the state only under them.
TEST_F(DesktopJobsQuit, StopsCancelsStartsAndSignOutsTogetherKeepTheLockOrder) {
    for (const auto& label : {"ai.lumorra.kimi-bridge", "ai.lumorra.qvt-bridge"}) install(label);
    Jobs::Execution starts;
    // The starts go through the real entry and run a real program that exits with 0, so a start
    // that is let through counts as started without reaching the fake launchd.
    starts.program = "/bin/true";
    constexpr int rounds = 40;
    std::atomic<int> refused = 0, started = 0, other = 0;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // The result is ignored: being refused as busy while a cancel or a start holds a lock is
        // expected here.
        for (int i = 0; i < rounds; ++i) stop(1s);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) cancel(1s);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            try {
                if (Jobs::run({"bootstrap", "gui/" + kUid, "/x.plist"}, std::nullopt, starts, owned) == 0) ++started;
            } catch (const AgentBridgeServiceError& error) {
                // This is the error a start gets while a quit is closing. Any other outcome counts
                // as other and fails the test.
                if (error.which() == AgentBridgeServiceError::Case::lifecycleNotOwned) ++refused;
                else ++other;
            } catch (...) {
                ++other;
            }
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) Jobs::invalidateQuitRecovery();
    });
    for (auto& thread : threads) thread.join();

    // Each start was either let through or refused, and none was lost or failed in another way.
    // How many of each there are depends on the threads' timing.
    EXPECT_EQ(started + refused, rounds);
    EXPECT_EQ(other, 0);
    // Each sign-out raises the generation by exactly one and neither stops nor cancels touch it:
    // from the 0 of the fresh state, 40 rounds give 40.
    EXPECT_EQ(Jobs::state().recoveryGeneration, static_cast<std::uint64_t>(rounds));
    // The last stop may have come after the last cancel and left jobs owed and the quit closing,
    // so one more cancel settles the state before it is checked.
    cancel(1s);
    EXPECT_FALSE(Jobs::state().quitRecovery);
    EXPECT_FALSE(closing());
    ASSERT_TRUE(Jobs::shutdownLock().try_lock());
    Jobs::shutdownLock().unlock();
    // Shows that no thread kept the state lock. It has to be given back, because closing() and
    // TearDown take it too.
    ASSERT_TRUE(Jobs::lock().try_lock());
    Jobs::lock().unlock();
}

}  // namespace
}  // namespace lumorra::mackit
