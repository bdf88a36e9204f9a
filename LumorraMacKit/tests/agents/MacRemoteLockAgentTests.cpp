#include "LumorraMacKit/agents/MacRemoteLockAgent.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraPlatform/testing/app/FakeProcTree.h"
#include "tests/runtime/MacRuntimeDoubles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::FakeProcTree;
using Args = std::vector<std::string>;

// One process of a fake table: its short name, arguments (none: the cmdline cannot be read) and real user.
struct Listed {
    std::int32_t pid;
    std::string comm;
    std::optional<Args> arguments;
    uid_t user = ::getuid();
};

class ProcessTable {
public:
    explicit ProcessTable(const std::vector<Listed>& processes) : tree_(home_.path() / "proc") {
        for (const Listed& listed : processes) {
            FakeProcTree::Process process;
            process.pid = listed.pid;
            process.comm = listed.comm;
            process.arguments = listed.arguments.value_or(Args{});
            tree_.add(process);
            const std::string user = std::to_string(listed.user);
            tree_.write(listed.pid, "status",
                        "Name:\t" + listed.comm + "\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" + user + "\t" + user +
                            "\t" + user + "\t" + user + "\nGid:\t100\t100\t100\t100\n");
            if (!listed.arguments) std::filesystem::remove(tree_.root() / std::to_string(listed.pid) / "cmdline");
        }
    }
    platform::PlatformPaths paths() const {
        return {home_.path(), home_.sharedRoot(), home_.temporaryRoot(), std::nullopt, std::nullopt, tree_.root()};
    }

private:
    lumorra::testing::TemporaryHome home_;
    FakeProcTree tree_;
};

TEST(MacRemoteLockAgent, TheAppRunsOnlyAsAnotherProcessOfThisUserThatIsNotALockAgent) {
    constexpr std::int32_t self = 500;
    const Args app{"/opt/Lumorra.app/Contents/MacOS/Lumorra"};
    const Args agent{"/opt/Lumorra.app/Contents/MacOS/Lumorra", "--remote-agent"};
    const struct {
        const char* name;
        std::vector<Listed> processes;
        bool running;
    } cases[] = {
        {"empty table", {}, false},
        {"the app", {{41, "Lumorra", app}}, true},
        {"own process matching every rule", {{self, "Lumorra", app}}, false},
        {"a lock agent", {{41, "Lumorra", agent}}, false},
        {"unreadable arguments", {{41, "Lumorra", std::nullopt}}, true},
        {"another user's app", {{41, "Lumorra", app, ::getuid() + 1}}, false},
        {"another user's unreadable one", {{41, "Lumorra", std::nullopt, ::getuid() + 1}}, false},
        {"a longer name", {{41, "LumorraX", app}, {42, "Lumorr", app}, {43, "lumorra", app}}, false},
        {"an agent, then the app", {{41, "Lumorra", agent}, {42, "Lumorra", app}}, true},
        {"other programs", {{41, "sleep", {{"sleep", "60"}}}, {42, "bash", {{"Lumorra"}}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessTable table(c.processes);
        EXPECT_EQ(MacRemoteLockAgent::guiIsRunning(self, table.paths()), c.running);
    }
}

TEST(MacRemoteLockAgent, AMissingTableOrANonNumericEntryReadsAsNotRunning) {
    lumorra::testing::TemporaryHome home;
    const platform::PlatformPaths missing(home.path(), home.sharedRoot(), home.temporaryRoot(), std::nullopt,
                                          std::nullopt, home.path() / "no-proc");
    EXPECT_FALSE(MacRemoteLockAgent::guiIsRunning(1, missing));

    const ProcessTable table({});
    const auto root = table.paths().processRoot();
    for (const char* name : {"self", "-41", "0"}) {
        std::filesystem::create_directories(root / name);
        std::ofstream(root / name / "comm") << "Lumorra\n";
        std::ofstream(root / name / "status") << "Uid:\t" << ::getuid() << "\t0\t0\t0\n";
    }
    EXPECT_FALSE(MacRemoteLockAgent::guiIsRunning(1, table.paths()));
}

// A runtime that records the loop's steps; its lock-host step starts presence, and the test may start a
// session, which stopping availability ends with the close code.
class FakeHosting final : public MacRemoteLockAgent::Hosting {
public:
    core::asio::awaitable<void> becomeLockHost() override {
        calls.emplace_back("become lock host");
        presence = true;
        co_return;
    }
    void stopPresence() override {
        calls.emplace_back("stop presence");
        presence = false;
    }
    void stopAvailability(std::string sessionCloseCode, bool endingAgentControl) override {
        calls.push_back("stop availability " + sessionCloseCode + (endingAgentControl ? " ending agent control" : ""));
        if (sessionRunning) sessionEnd = sessionCloseCode;
        sessionRunning = false;
    }

    std::vector<std::string> calls;
    bool presence = false;
    bool sessionRunning = false;
    std::optional<std::string> sessionEnd;
};

class MacRemoteLockAgentWatch : public ::testing::Test {
protected:
    void start(bool appRunning) {
        app = appRunning;
        task.emplace(runtime.main(), MacRemoteLockAgent::watch(hosting, [this] { return probe(); }, clock, log));
        clock.runUntilIdle();
    }
    bool probe() {
        ++probes;
        return app;
    }
    void advance(core::Duration d) {
        clock.advance(d);
        clock.runUntilIdle();
    }
    void TearDown() override {
        if (!task) return;
        task->cancel();
        clock.runUntilIdle();
        EXPECT_TRUE(task->done());
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::shared_ptr<FakeHosting> hosting = std::make_shared<FakeHosting>();
    std::shared_ptr<runtime_doubles::RecordingLog> log = std::make_shared<runtime_doubles::RecordingLog>();
    bool app = false;
    int probes = 0;
    std::optional<lumorra::testing::TestTask<void>> task;
};

TEST_F(MacRemoteLockAgentWatch, TheAppAppearingEndsTheSessionWithinOnePeriodAndItsGoingRetakesTheRoleOnce) {
    start(false);
    EXPECT_EQ(hosting->calls, Args{"become lock host"});
    hosting->sessionRunning = true;

    app = true;
    advance(MacRemoteLockAgent::probeInterval - 1ms);
    EXPECT_EQ(hosting->calls.size(), 1u);
    advance(1ms);
    EXPECT_EQ(hosting->calls, (Args{"become lock host", "stop presence",
                                    "stop availability host_terminated ending agent control"}));
    EXPECT_EQ(hosting->sessionEnd, "host_terminated");
    EXPECT_FALSE(hosting->presence);
    EXPECT_EQ(log->count(std::string(MacRemoteLockAgent::yieldLine)), 1);

    // Only changes act: a running app is left alone, and once it has gone the role is taken once.
    advance(10s);
    EXPECT_EQ(hosting->calls.size(), 3u);
    app = false;
    advance(MacRemoteLockAgent::probeInterval);
    EXPECT_EQ(hosting->calls.back(), "become lock host");
    EXPECT_TRUE(hosting->presence);
    hosting->presence = false;  // the step did not keep presence: nothing retries it while the app stays away
    advance(20s);
    EXPECT_EQ(hosting->calls.size(), 4u);
    EXPECT_EQ(log->count(std::string(MacRemoteLockAgent::yieldLine)), 1);
}

TEST_F(MacRemoteLockAgentWatch, AnAppRunningAtStartKeepsTheRoleUntilItQuits) {
    start(true);
    advance(30s);
    EXPECT_TRUE(hosting->calls.empty());
    EXPECT_EQ(log->count(std::string(MacRemoteLockAgent::yieldLine)), 0);
    EXPECT_EQ(probes, 16);  // the first probe, then one every period

    app = false;
    advance(MacRemoteLockAgent::probeInterval);
    EXPECT_EQ(hosting->calls, Args{"become lock host"});
}

TEST_F(MacRemoteLockAgentWatch, CancellationEndsTheLoopWithoutAnotherProbe) {
    start(false);
    task->cancel();
    clock.runUntilIdle();
    EXPECT_TRUE(task->done());
    const int seen = probes;
    app = true;
    advance(10s);
    EXPECT_EQ(probes, seen);
    EXPECT_EQ(hosting->calls, Args{"become lock host"});
}

}  // namespace
}  // namespace lumorra::mackit
