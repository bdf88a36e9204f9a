// The coordinator's job against the real job supervisor and its client, in a temporary home. The node
// program of the fixture runtime is a copy of the system shell, so the process that runs it is the
// program the job names; the bridge script only waits.
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/jobs/LaunchctlPrint.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/app/ProcProcessTable.h"
#include "LumorraPlatform/app/SystemLaunchControl.h"
#include "LumorraPlatform/app/SystemLaunchdJobDictionary.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;

// Starts a supervisor process for the test, reached through a runtime folder inside the temporary
// home, so its jobs stay apart from those of the user's own session. The runtime version is laid
// out by hand instead of being installed.
class RealSupervisor : public ::testing::Test {
protected:
    RealSupervisor() {
        ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");
        // The environment belongs to the whole test process, so the earlier value is kept for the
        // destructor to put back. An unset variable stays distinct from an empty one.
        if (const char* previous = std::getenv("XDG_RUNTIME_DIR")) previousRuntime = previous;
        fs::create_directories(runtimeRoot);
        // A runtime directory is meant to be accessible to its owner alone.
        fs::permissions(runtimeRoot, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtimeRoot.c_str(), 1);

        fs::create_directories(version / "bin");
        // Where /bin/sh is a link, canonical finds the shell behind it, so the copy is a real
        // program with a path of its own.
        fs::copy_file(fs::canonical("/bin/sh"), version / "bin/node");
        fs::create_directories(version / "desktop-bridge/dist");
        // The shell runs a trap only once a foreground command has ended, but wait is interrupted
        // at once. Sleeping in the background therefore lets a TERM stop the job immediately
        // instead of after up to 1000 seconds, and the trap takes the sleep down with it.
        std::ofstream(version / "desktop-bridge/dist/main.js")
            << "trap 'kill $! 2>/dev/null; exit 0' TERM\nsleep 1000 &\nwait\n";
        // The link is relative, so it resolves from the folder that holds "current".
        fs::create_directory_symlink("versions/" + id, layout.root() / "current");

        supervisor = std::make_unique<lumorra::testing::ChildProcess>(
            LUMORRA_LAUNCHD_PROGRAM, std::vector<std::string>{}, lumorra::testing::ChildProcess::Options{.endsWithTest = true});
        // Reading this line holds the test until the supervisor is listening; a launchctl call
        // made earlier could find nobody to answer.
        const std::optional<std::string> line = supervisor->readLine();
        EXPECT_TRUE(line && line->starts_with("lumorra-launchd listening at ")) << line.value_or("(none)");
    }
    ~RealSupervisor() override {
        ::kill(supervisor->pid(), SIGTERM);
        // Waits for the supervisor to end before the members go, so the home is not removed
        // underneath it.
        supervisor->wait();
        ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");
        if (previousRuntime) {
            ::setenv("XDG_RUNTIME_DIR", previousRuntime->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }

    // The launchctl, identity and program lookups go to the fixture's real supervisor and process
    // table. A test that changes the environment does so before calling this.
    std::unique_ptr<AgentBridgeServiceManager> manager() {
        AgentBridgeServiceManager::Options options;
        options.layout = layout;
        options.execAgentExecutable = std::optional<fs::path>();
        // No answer at all becomes an exception, while a command that ran and failed is passed on
        // as its status. The command's output is dropped here; print() below is the way to read
        // it.
        options.launchctl = [this](const std::vector<std::string>& arguments) {
            const auto run = launchControl->run(arguments, std::chrono::seconds(10), 1 << 20);
            if (!run) throw std::runtime_error("launchctl did not answer");
            return AgentBridgeCommandResult{run->status};
        };
        options.launchdServiceIdentity = [this](const std::string& label) {
            return AgentBridgeServiceManager::inspectLaunchdServiceIdentity(label, jobs, processes, home.path());
        };
        options.launchdJobProgram = [this](const std::string& label) {
            return AgentBridgeServiceManager::runningProgram(label, jobs, processes);
        };
        options.ensureE2EStorageKey = [] {};
        return std::make_unique<AgentBridgeServiceManager>(std::move(options));
    }

    // Gives an empty string both when launchctl does not answer and when it fails, for instance
    // for a job that is not loaded.
    std::string print(const std::string& label) {
        const auto run = launchControl->run({"print", "gui/" + std::to_string(::getuid()) + "/" + label},
                                            std::chrono::seconds(10), 1 << 20);
        return run && run->status == 0 ? std::string(run->output.begin(), run->output.end()) : "";
    }

    // The order of these members counts: the paths are built from home, version from layout and
    // id, and jobs from launchControl.
    lumorra::testing::TemporaryHome home;
    std::optional<std::string> previousRuntime;
    fs::path runtimeRoot = home.path() / "run";
    AgentBridgeServiceLayout layout{home.path(), home.path() / "Library/Application Support", home.path() / "Runtime"};
    // Has the length of a SHA-256 in hex, like the ids of installed versions.
    std::string id = std::string(64, 'e');
    fs::path version = layout.root() / "versions" / id;
    std::shared_ptr<platform::LaunchControl> launchControl =
        std::make_shared<platform::SystemLaunchControl>(LUMORRA_LAUNCHCTL_PROGRAM);
    platform::SystemLaunchdJobDictionary jobs{launchControl, static_cast<std::uint32_t>(::getuid())};
    platform::ProcProcessTable processes;
    std::unique_ptr<lumorra::testing::ChildProcess> supervisor;
};

TEST_F(RealSupervisor, ABootstrappedCoordinatorIsLoadedAndRunsAsItsExpectedIdentity) {
    const auto built = manager();
    built->writeLaunchAgent();
    const std::string label = "ai.lumorra.desktop-bridge";
    const fs::path list = home.path() / "Library/LaunchAgents/ai.lumorra.desktop-bridge.plist";
    EXPECT_FALSE(built->isLoaded(label));
    ASSERT_EQ(built->launchctl()({"bootstrap", "gui/" + std::to_string(::getuid()), list.string()}).status, 0);
    EXPECT_TRUE(built->isLoaded(label));

    // A successful bootstrap does not mean that the job's process can be inspected yet, so the
    // identity is polled for.
    ASSERT_TRUE(lumorra::testing::eventually([&] { return built->launchdServiceIdentity()(label).has_value(); }));
    const AgentBridgeLaunchdServiceIdentity loaded = *built->launchdServiceIdentity()(label);
    AgentBridgeLaunchdServiceIdentity expected = built->expectedManagedServiceIdentity();
    // The process id is not known in advance. Taking it from the loaded job leaves the comparison
    // to the remaining fields.
    expected.processID = loaded.processID;
    EXPECT_EQ(loaded, expected);
    EXPECT_TRUE(built->loadedManagedServiceHasExpectedIdentity());
    EXPECT_EQ(built->launchdJobProgram()(label), expected.program);

    // The print that production's parsers read.
    const LaunchctlPrint printed{0, print(label)};
    EXPECT_TRUE(printed.output.starts_with("gui/" + std::to_string(::getuid()) + "/" + label + " = {\n")) << printed.output;
    EXPECT_EQ(printed.sourcePlist(), list.string());
    // The arguments parsed from the printed text must agree with the ones the manager expects,
    // which ties the supervisor's output format to the parser.
    EXPECT_EQ(LaunchdProgramArguments::loaded(printed.output), expected.arguments);
    EXPECT_NE(printed.output.find("\tpid = " + std::to_string(*loaded.processID) + "\n"), std::string::npos);

    ASSERT_EQ(built->launchctl()({"bootout", "gui/" + std::to_string(::getuid()) + "/" + label}).status, 0);
    EXPECT_TRUE(lumorra::testing::eventually([&] { return !built->isLoaded(label); }));
    // Signal 0 delivers nothing and just tests whether the process exists. An exited process still
    // answers until its parent has collected it, hence the polling.
    EXPECT_TRUE(lumorra::testing::eventually([&] { return ::kill(*loaded.processID, 0) != 0; }));
}

TEST_F(RealSupervisor, AnAppOwnedCoordinatorRunsAsItsExpectedIdentityFromTheAppsFolder) {
    ::setenv("LUMORRA_APP_OWNS_BRIDGES", "1", 1);
    const auto built = manager();
    built->writeLaunchAgent();
    const std::string label = "ai.lumorra.desktop-bridge";
    // With the variable set, the job's list is kept in the app's own folder and not in
    // Library/LaunchAgents; bootstrap has to be given this path.
    const fs::path owned = home.path() / ".lumorra/desktop-bridge-jobs/ai.lumorra.desktop-bridge.plist";
    ASSERT_EQ(built->launchctl()({"bootstrap", "gui/" + std::to_string(::getuid()), owned.string()}).status, 0);

    // Inspection reads the list where the app keeps it: the loaded job is the one expected.
    ASSERT_TRUE(lumorra::testing::eventually([&] { return built->launchdServiceIdentity()(label).has_value(); }));
    AgentBridgeLaunchdServiceIdentity loaded = *built->launchdServiceIdentity()(label);
    const AgentBridgeLaunchdServiceIdentity expected = built->expectedManagedServiceIdentity();
    EXPECT_EQ(expected.sourcePlist, owned.string());
    EXPECT_EQ(loaded.sourcePlist, owned.string());
    EXPECT_TRUE(built->loadedManagedServiceHasExpectedIdentity());
    // The expected identity carries no process id, so clearing the loaded one makes the two
    // comparable in full.
    loaded.processID.reset();
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ((LaunchctlPrint{0, print(label)}.sourcePlist()), owned.string());
}

}  // namespace
}  // namespace lumorra::mackit
