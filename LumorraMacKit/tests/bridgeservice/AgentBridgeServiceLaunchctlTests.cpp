/*
 * Checks how the manager runs launchctl commands that must succeed, and how it waits for a
 * booted-out label and its process to disappear. The fixture's callbacks look at its fields on
 * each call, so a test may replace the launchctl function, the identity lookup or a signal entry
 * after the manager is built. The manager's sleep only moves the manual clock, so thirty-second
 * waits take no real time and the elapsed time is the time slept.
 */
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include "support/FakeLaunchdDomain.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Case = AgentBridgeServiceError::Case;
using namespace std::chrono_literals;

constexpr const char* kLegacy = "ai.lumorra.codex-bridge";

// The manager over a fake domain whose waits run on a manual clock: every sleep moves it.
class RequiredCommands : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    lumorra::testing::FakeLaunchdDomain domain;
    lumorra::testing::ManualClock clock;
    // Empty means that the domain answers. Once a test sets it, the domain sees none of the
    // commands, so its record stays as it was.
    std::function<AgentBridgeCommandResult(const std::vector<std::string>&)> launchctl;
    std::function<std::optional<AgentBridgeLaunchdServiceIdentity>(const std::string&)> identity =
        [](const std::string&) { return std::optional<AgentBridgeLaunchdServiceIdentity>(); };
    // kill(pid, 0) of the fake: the errno by pid, 0 (alive) when none is set.
    std::map<std::int32_t, std::function<int()>> signals;
    int sleeps = 0;

    // The callbacks capture the fixture, so a manager must not outlive it; as a local of the test
    // body it is destroyed first.
    std::unique_ptr<AgentBridgeServiceManager> manager() {
        AgentBridgeServiceManager::Options options;
        options.layout = AgentBridgeServiceLayout{home.path(), home.path() / "Support", home.path() / "Runtime"};
        options.userID = domain.userID;
        options.launchctl = [this](const std::vector<std::string>& arguments) {
            return launchctl ? launchctl(arguments) : domain.launchctl()(arguments);
        };
        options.launchdServiceIdentity = [this](const std::string& label) { return identity(label); };
        options.clock = &clock;
        options.sleep = [this](core::Duration d) {
            ++sleeps;
            clock.advance(d);
        };
        // With alive as the answer for an unlisted pid, a wait on such a process ends only through
        // what the process table shows, or at the deadline.
        options.signalProcess = [this](std::int32_t pid) {
            const auto found = signals.find(pid);
            return found == signals.end() ? 0 : found->second();
        };
        options.processes = &domain.processes;
        return std::make_unique<AgentBridgeServiceManager>(std::move(options));
    }

    std::string target(const std::string& label) const { return domain.domain() + "/" + label; }

    // A process as the kernel shows it.
    void runs(std::int32_t pid, const std::string& program, const std::vector<std::string>& arguments) {
        lumorra::testing::FakeProcess& process = domain.processes.processes[pid];
        process.executablePath = program;
        process.argumentArea = lumorra::testing::FakeProcessTable::area(program, arguments);
    }

    // What a captured process has to match to count as the same one: runs() with this program and
    // these arguments keeps a wait going. Without a pid there is nothing to wait for.
    static AgentBridgeLaunchdServiceIdentity legacyIdentity(std::optional<std::int32_t> pid) {
        return {kLegacy, "/x.plist", "/usr/bin/node", {"/usr/bin/node", "cli.js", "codex-start"}, {}, pid};
    }

    // Reads the clock while the fixture is being built, so it must stay declared after it.
    const core::ContinuousPoint origin = clock.continuous();
    core::Duration elapsed() const { return clock.continuous() - origin; }
};

// Hands back the whole error, so that the launchctl status can be compared along with the case. An
// exception of another type passes through and fails the test.
template <class F>
std::optional<AgentBridgeServiceError> errorOf(F&& f) {
    try {
        f();
    } catch (const AgentBridgeServiceError& error) {
        return error;
    }
    return std::nullopt;
}

TEST_F(RequiredCommands, ANonZeroStatusFailsWithItAndASuccessReturnsAtOnce) {
    const auto subject = manager();
    launchctl = [](const std::vector<std::string>& arguments) {
        return AgentBridgeCommandResult{arguments[0] == "enable" ? 3 : 0};
    };
    EXPECT_EQ(errorOf([&] { subject->requireSuccess({"enable", "gui/501/x"}); }),
              AgentBridgeServiceError::launchctlFailed(3));
    EXPECT_EQ(errorOf([&] { subject->requireSuccess({"disable", "gui/501/x"}); }), std::nullopt);
    // A failed bootout waits for nothing.
    launchctl = nullptr;
    // 113 is the domain's answer for a label it does not hold.
    EXPECT_EQ(errorOf([&] { subject->requireSuccess({"bootout", target("ai.lumorra.missing")}); }),
              AgentBridgeServiceError::launchctlFailed(113));
    EXPECT_EQ(domain.commandsOf("print").size(), 0u);
    EXPECT_EQ(sleeps, 0);
}

TEST_F(RequiredCommands, ABootoutWaitsUntilTheLabelIsGoneThenForTheCapturedProcess) {
    domain.jobs[kLegacy] = {"/x.plist", "/usr/bin/node", {"/usr/bin/node", "cli.js", "codex-start"}, {}, 700};
    domain.bootoutListedPolls = 3;
    runs(700, "/usr/bin/node", {"/usr/bin/node", "cli.js", "codex-start"});
    // The identity is taken while the job is still loaded.
    identity = [this](const std::string& label) -> std::optional<AgentBridgeLaunchdServiceIdentity> {
        EXPECT_EQ(label, kLegacy);
        // A manager that asked only after the job had left would get no pid, and would return well
        // before the 2 s expected below.
        if (!domain.jobs.contains(label)) return std::nullopt;
        return legacyIdentity(700);
    };
    // The process ends two seconds after the label has gone.
    signals[700] = [this] { return elapsed() >= 2s ? ESRCH : 0; };
    const auto subject = manager();
    subject->requireSuccess({"bootout", target(kLegacy)});

    EXPECT_EQ(domain.commands.front(), (std::vector<std::string>{"bootout", target(kLegacy)}));
    // Three prints still list it, the fourth does not.
    EXPECT_EQ(domain.commandsOf("print").size(), 4u);
    EXPECT_EQ(domain.commandsOf("print").back(), (std::vector<std::string>{"print", target(kLegacy)}));
    // Time counts from the start of the test, so the polls for the label are part of these 2 s and
    // are not added to them.
    EXPECT_GE(elapsed(), 2s);
    EXPECT_LT(elapsed(), 2100ms);
}

TEST_F(RequiredCommands, ALabelStillListedAfterThirtySecondsTimesOut) {
    domain.jobs[kLegacy] = {"/x.plist", "/usr/bin/node", {}, {}, std::nullopt};
    domain.bootoutListedPolls = 1'000'000;
    const auto subject = manager();
    EXPECT_EQ(errorOf([&] { subject->requireSuccess({"bootout", target(kLegacy)}); }),
              AgentBridgeServiceError(Case::legacyShutdownTimeout));
    EXPECT_GE(elapsed(), 30s);
    EXPECT_LT(elapsed(), 30s + 100ms);
    // 30 s in 600 sleeps makes 50 ms a step, so the 100 ms of tolerance above cover two steps.
    EXPECT_EQ(sleeps, 600);
}

TEST_F(RequiredCommands, AnotherPrintStatusAfterABootoutFailsWithIt) {
    launchctl = [](const std::vector<std::string>& arguments) {
        // The bootout itself succeeds. A print status of 0 means still listed and 113 means gone;
        // 5 is neither, so it ends the wait as a failure.
        return AgentBridgeCommandResult{arguments[0] == "print" ? 5 : 0};
    };
    const auto subject = manager();
    EXPECT_EQ(errorOf([&] { subject->requireSuccess({"bootout", target(kLegacy)}); }),
              AgentBridgeServiceError::launchctlFailed(5));
}

TEST_F(RequiredCommands, ACommandOnALoadedJobThatTheJournalDoesNotHoldIsNotRun) {
    const auto subject = manager();
    domain.jobs[kLegacy] = {"/x.plist", "/usr/bin/node", {"/usr/bin/node", "cli.js", "codex-start"}, {}, std::nullopt};
    identity = [](const std::string&) { return std::optional(legacyIdentity(std::nullopt)); };
    // A journal is open but records nothing for this label, so the loaded job counts as somebody
    // else's and the command is refused before launchctl sees it.
    subject->state().adoptionJournal = AdoptionJournal{};
    EXPECT_EQ(errorOf([&] { subject->requireSuccess({"enable", target(kLegacy)}); }),
              AgentBridgeServiceError(Case::lifecycleNotOwned));
    EXPECT_TRUE(domain.commandsOf("enable").empty());
}

TEST_F(RequiredCommands, AProcessWaitEndsForAGoneOrReusedIdAndSharesOneDeadline) {
    const auto subject = manager();
    // Gone: any error but EPERM; reused: the id runs another program, or the same one with other arguments.
    signals[10] = [] { return ESRCH; };
    signals[11] = [] { return EINVAL; };
    // kill reports both 12 and 13 as alive. The process table tells them apart from the captured
    // job: 12 by its program, 13 by its last argument, hub in place of codex-start.
    runs(12, "/bin/other", {"/bin/other"});
    runs(13, "/usr/bin/node", {"/usr/bin/node", "cli.js", "hub"});
    // EPERM means that the process exists but may not be signalled, so it counts as alive. This
    // pid alone stretches the first wait to 20 s.
    signals[14] = [this] { return elapsed() >= 20s ? ESRCH : EPERM; };
    subject->waitForLegacyProcessesToExit(
        {legacyIdentity(std::nullopt), legacyIdentity(10), legacyIdentity(11), legacyIdentity(12), legacyIdentity(13),
         legacyIdentity(14)});
    EXPECT_GE(elapsed(), 20s);
    EXPECT_LT(elapsed(), 20s + 100ms);

    // A process that cannot be read, and one that still runs as itself, keep waiting: 15 takes 20 s of the
    // shared 30, so 16 times out 10 s later.
    const core::Duration start = elapsed();
    signals[15] = [this, start] { return elapsed() - start >= 20s ? ESRCH : 0; };
    runs(16, "/usr/bin/node", {"/usr/bin/node", "cli.js", "codex-start"});
    EXPECT_EQ(errorOf([&] { subject->waitForLegacyProcessesToExit({legacyIdentity(15), legacyIdentity(16)}); }),
              AgentBridgeServiceError(Case::legacyShutdownTimeout));
    EXPECT_GE(elapsed() - start, 30s);
    // A deadline for each process would allow 20 s + 30 s = 50 s and miss this bound.
    EXPECT_LT(elapsed() - start, 30s + 100ms);
}

}  // namespace
}  // namespace lumorra::mackit
