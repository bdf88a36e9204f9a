/*
 * Drives the maintainer that keeps the agent's launchd job installed, running and on the current
 * release. Launchctl, the agent's status, the environment and the clock are all replaced by
 * fixture members, which a test changes between passes to play the next situation. Passes come
 * either from the loop that signing in starts, moved on by advancing the clock one period, or from
 * a direct call through pass(). The recorded launchctl calls and log lines show what each pass
 * decided.
 */
#include "LumorraMacKit/network/NetworkAgentMaintainer.h"

#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/network/NetworkAgentLaunchAgent.h"
#include "LumorraMacKit/networkagent/NetworkAgentRelease.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sys/stat.h>

namespace lumorra::mackit {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

const std::string target = "gui/501/ai.lumorra.network";

// DesktopBridgeJobs::state() is shared by the whole process, so it is cleared both before and
// after each test to keep one from affecting the next.
class NetworkAgentMaintainerTest : public ::testing::Test {
protected:
    NetworkAgentMaintainerTest() {
        clock.attach(io);
        executable = (home.path() / "LumorraNative").string();
        // The file needs to exist because a release is worked out from it.
        std::ofstream(executable) << "program";
        DesktopBridgeJobs::state() = {};
    }
    ~NetworkAgentMaintainerTest() override { DesktopBridgeJobs::state() = {}; }

    std::shared_ptr<NetworkAgentMaintainer> make() {
        NetworkAgentMaintainer::Options options;
        options.home = home.path();
        options.executable = executable;
        // Print has its own status and output; every other command, bootout and kickstart
        // included, returns bootstrapStatus. The fields are read at call time, so changing them
        // affects the next pass.
        options.launchctl = [this](const Strings& arguments) {
            calls.push_back(arguments);
            if (arguments.front() == "print") return NetworkAgentMaintainer::LaunchctlResult{printStatus, printOutput};
            return NetworkAgentMaintainer::LaunchctlResult{bootstrapStatus, std::nullopt};
        };
        options.agentStatus = [this]() -> core::asio::awaitable<std::optional<json>> {
            // An awaitable's body starts only when it is awaited, so this counts questions really
            // asked.
            ++statusAsks;
            co_return agentStatus;
        };
        options.log = [this](std::string_view line) { logs.emplace_back(line); };
        options.main = io.get_executor();
        options.clock = &clock;
        // Looks only in the fixture's map, so variables set on the machine running the tests have
        // no effect.
        options.environment = [this](std::string_view name) -> std::optional<std::string> {
            const auto found = environment.find(std::string(name));
            return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        options.uid = 501;
        // Copied into the options here, so a test that wants its own file system must set `files`
        // before calling make().
        options.files = files;
        return std::make_shared<NetworkAgentMaintainer>(std::move(options));
    }
    // Runs one pass to its end without moving the clock, so a loop sleeping until its next period
    // stays asleep.
    void pass(NetworkAgentMaintainer& maintainer) {
        lumorra::testing::TestTask<void> task(io.get_executor(), maintainer.maintainOnce());
        clock.runUntilIdle();
        ASSERT_TRUE(task.succeeded());
    }
    std::filesystem::path plistPath() const { return home.path() / "Library" / "LaunchAgents" / "ai.lumorra.network.plist"; }
    // The exact text an install should write, with output and errors going to the same log.
    std::string wanted() const {
        const std::string log = (home.path() / ".lumorra" / "network" / "agent.stdout.log").string();
        return NetworkAgentLaunchAgent::encoded(executable, log, log);
    }
    // Sets up a loaded, running job. Passing no streams means the agent gives no answer at all,
    // which differs from answering with an empty list.
    void running(std::string release, std::optional<json> streams) {
        printStatus = 0;
        printOutput = "ai.lumorra.network = {\n\tstate = running\n}\n";
        agentStatus = streams ? std::optional<json>(json{{"release", release}, {"incoming", *streams}}) : std::nullopt;
    }

    lumorra::testing::TemporaryHome home;
    lumorra::testing::FaultInjectingFileSystem* files = nullptr;  // the system's when none
    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    std::string executable;
    std::map<std::string, std::string> environment;
    // Any status other than zero makes print count as failed, so by default the job is not loaded.
    std::int32_t printStatus = 113;
    std::optional<std::string> printOutput;
    std::int32_t bootstrapStatus = 0;
    std::optional<json> agentStatus;
    int statusAsks = 0;
    std::vector<Strings> calls;
    std::vector<std::string> logs;
};

TEST_F(NetworkAgentMaintainerTest, AMissingJobIsWrittenAndBootstrappedAndAnIdenticalOneIsNotRewritten) {
    const auto maintainer = make();
    maintainer->setSignedIn(false);
    // Signed out, even a pass called directly touches nothing.
    pass(*maintainer);
    EXPECT_TRUE(calls.empty());

    maintainer->setSignedIn(true);
    clock.runUntilIdle();
    // The bootout clears an earlier registration before the bootstrap. Bootstrap takes the domain
    // and the file, while the other commands take the job's full name.
    const std::vector<Strings> install = {
        {"print", target}, {"bootout", target}, {"bootstrap", "gui/501", plistPath().string()}, {"kickstart", target}};
    EXPECT_EQ(calls, install);
    EXPECT_EQ(logs, Strings{"network agent installed bootstrap=0"});
    std::ifstream in(plistPath());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), wanted());
    struct stat before {};
    ASSERT_EQ(::stat(plistPath().c_str(), &before), 0);
    // The job was not running, so there was no agent to ask for its release.
    EXPECT_EQ(statusAsks, 0);

    // Not loaded still: the same steps, the file left as it is. A print that failed gives no output.
    calls.clear();
    logs.clear();
    // The output claims a running job while the status says failure; the status has to win, or the
    // install would be skipped.
    printStatus = 3;
    printOutput = "ai.lumorra.network = {\n\tstate = running\n}\n";
    bootstrapStatus = 5;
    clock.advance(NetworkAgentMaintainer::period);
    EXPECT_EQ(calls, install);
    EXPECT_EQ(logs, Strings{"network agent installed bootstrap=5"});
    struct stat after {};
    ASSERT_EQ(::stat(plistPath().c_str(), &after), 0);
    // Replacing the file by a rename would give it a new inode, so an equal number shows it was
    // left alone.
    EXPECT_EQ(after.st_ino, before.st_ino);

    // Loaded and stopped: a kickstart.
    calls.clear();
    logs.clear();
    printStatus = 0;
    printOutput = "ai.lumorra.network = {\n\tstate = not running\n}\n";
    clock.advance(NetworkAgentMaintainer::period);
    EXPECT_EQ(calls, (std::vector<Strings>{{"print", target}, {"kickstart", target}}));
    EXPECT_EQ(logs, Strings{"network agent kickstart"});
}

// The job file and the agent's folder, with every folder made on their way, are on disk before the bootstrap.
TEST_F(NetworkAgentMaintainerTest, AnInstallFlushesTheJobFileAndEveryFolderItMakes) {
    lumorra::testing::FaultInjectingFileSystem recording;
    files = &recording;
    const auto maintainer = make();
    maintainer->setSignedIn(true);
    clock.runUntilIdle();
    // The rename comes last, so the job file appears under its final name only after all the
    // folders exist.
    EXPECT_EQ(lumorra::testing::changeTrace(recording.effects(), home.path()),
              (Strings{"mkdir Library", "mkdir Library/LaunchAgents", "mkdir .lumorra", "mkdir .lumorra/network",
                       "rename Library/LaunchAgents/ai.lumorra.network.plist"}));
    EXPECT_EQ(lumorra::testing::unflushedChanges(recording.effects()), Strings{});
}

TEST_F(NetworkAgentMaintainerTest, AnotherReleaseWaitsForIdleThenRestartsOnce) {
    const auto release = NetworkAgentRelease::of(executable);
    ASSERT_TRUE(release);
    // With the wanted file already in place, the passes below go on to compare releases instead of
    // installing.
    std::filesystem::create_directories(plistPath().parent_path());
    std::ofstream(plistPath()) << wanted();
    const auto maintainer = make();

    // The two streams make the agent busy; the entry whose count is text must not make the pass
    // fail.
    running("1.0-1", json::array({json{{"streams", 2}}, json{{"streams", "x"}}}));
    maintainer->setSignedIn(true);
    // Signing in twice must not start a second loop: the first pass and one period give two log
    // lines and two questions, where two loops would give four.
    maintainer->setSignedIn(true);
    clock.runUntilIdle();
    clock.advance(NetworkAgentMaintainer::period);
    EXPECT_EQ(logs, Strings(2, "network agent update waits for idle"));
    EXPECT_EQ(statusAsks, 2);

    // An agent that does not answer tells no release: it is left running.
    calls.clear();
    running("1.0-1", std::nullopt);
    clock.advance(NetworkAgentMaintainer::period);
    EXPECT_EQ(logs.size(), 2u);
    EXPECT_EQ(calls, (std::vector<Strings>{{"print", target}}));

    calls.clear();
    logs.clear();
    running("1.0-1", json::array({json{{"streams", 0}}}));
    clock.advance(NetworkAgentMaintainer::period);
    // The -k option makes launchctl kill the running instance before starting it, which a plain
    // kickstart would not do.
    EXPECT_EQ(calls, (std::vector<Strings>{{"print", target}, {"kickstart", "-k", target}}));
    EXPECT_EQ(logs, Strings{"network agent restarted for update"});

    // The same release: nothing to do.
    calls.clear();
    logs.clear();
    // Four streams are open, yet nothing is logged as waiting: activity matters only when the
    // releases differ.
    running(*release, json::array({json{{"streams", 4}}}));
    clock.advance(NetworkAgentMaintainer::period);
    EXPECT_EQ(calls, (std::vector<Strings>{{"print", target}}));
    EXPECT_TRUE(logs.empty());

    // Signed out: the loop stops and the job stays; signed in again, the first pass runs at once.
    maintainer->setSignedIn(false);
    calls.clear();
    // Three periods without a call show that the loop has ended and is not merely between passes.
    clock.advance(NetworkAgentMaintainer::period * 3);
    EXPECT_TRUE(calls.empty());
    maintainer->setSignedIn(true);
    clock.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<Strings>{{"print", target}}));
}

TEST_F(NetworkAgentMaintainerTest, WhileTheAppsJobsAreUnmigratedOrClosingAPassDoesNothing) {
    environment["LUMORRA_APP_OWNS_BRIDGES"] = "1";
    const auto maintainer = make();
    maintainer->setSignedIn(true);
    // Covers the three states that must hold a pass back; only migrated and not closing, set after
    // the loop, lets it work.
    for (const auto& [migrated, closing] : {std::pair{false, false}, std::pair{true, true}, std::pair{false, true}}) {
        DesktopBridgeJobs::state().migrated = migrated;
        DesktopBridgeJobs::state().closing = closing;
        pass(*maintainer);
        EXPECT_TRUE(calls.empty()) << migrated << closing;
    }
    DesktopBridgeJobs::state().migrated = true;
    DesktopBridgeJobs::state().closing = false;
    pass(*maintainer);
    ASSERT_FALSE(calls.empty());
    // The app-owned jobs folder holds the property list then.
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".lumorra" / "desktop-bridge-jobs" / "ai.lumorra.network.plist"));
}

TEST_F(NetworkAgentMaintainerTest, OnlyAnAppUnderApplicationsIsInstallableUnlessTheVariableSaysAnyPath) {
    // Gives the same value whatever name is asked for, so the cases test how the value is read and
    // not which variable it came from.
    const auto lookup = [](std::optional<std::string> value) {
        return [value](std::string_view) { return value; };
    };
    EXPECT_TRUE(NetworkAgentMaintainer::isInstallableBundle("/Applications/Lumorra.app/x", lookup(std::nullopt)));
    EXPECT_FALSE(NetworkAgentMaintainer::isInstallableBundle("/opt/Lumorra.app/x", lookup(std::nullopt)));
    // The folder itself is not enough; the path has to lie below it. Of the values tried, only "1"
    // lifts the rule: "0" and "true" do not.
    EXPECT_FALSE(NetworkAgentMaintainer::isInstallableBundle("/Applications", lookup("0")));
    EXPECT_FALSE(NetworkAgentMaintainer::isInstallableBundle("/opt/x", lookup("true")));
    EXPECT_TRUE(NetworkAgentMaintainer::isInstallableBundle("/opt/x", lookup("1")));
}

}  // namespace
}  // namespace lumorra::mackit
