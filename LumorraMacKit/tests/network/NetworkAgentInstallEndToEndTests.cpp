// Signing in through the program installs the agent's job under the real job supervisor.
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using lumorra::testing::ChildProcess;

// Runs real processes in a temporary home: the supervisor first, then the program, then the
// control tool to look at the result. All share one set of options, so they agree on the home and
// runtime folder.
TEST(NetworkAgentInstallEndToEnd, SigningInWithTheVariableSetInstallsTheAgentJob) {
    const lumorra::testing::TemporaryHome home;
    const fs::path runtime = home.path() / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ChildProcess::Options options;
    options.home = home.path().string();
    // The executable lies in the temporary home and not under /Applications, so the variable is
    // needed for it to count as installable.
    options.environment = {{"XDG_RUNTIME_DIR", runtime.string()}, {"LUMORRA_NETWORK_AGENT_ANY_PATH", "1"}};
    options.endsWithTest = true;

    // The program as the app bundle's executable, with the launch control tool in the programs' bin.
    const fs::path root = home.path() / "apps";
    const fs::path executable = root / "Lumorra.app/Contents/MacOS/Lumorra";
    fs::create_directories(executable.parent_path());
    fs::create_directories(root / "bin");
    // A link would be resolved to the build's own folder, which is no bundle.
    std::error_code error;
    fs::create_hard_link(LUMORRA_NATIVE_PROGRAM, executable, error);
    // A hard link cannot cross file systems, so a copy stands in when the home is on another one.
    if (error) fs::copy_file(LUMORRA_NATIVE_PROGRAM, executable);
    fs::create_symlink(LUMORRA_LAUNCHCTL_PROGRAM, root / "bin/lumorra-launchctl");

    ChildProcess supervisor(LUMORRA_LAUNCHD_PROGRAM, {}, options);
    // Waiting for this line makes sure the supervisor is listening before the program tries to
    // install a job.
    const std::optional<std::string> ready = supervisor.readLine();
    ASSERT_TRUE(ready && ready->starts_with("lumorra-launchd listening at ")) << ready.value_or("(none)");

    ChildProcess server(executable.string(), {"--serve"}, options);
    server.write("{\"id\":1,\"method\":\"network.setSignedIn\",\"params\":{\"signedIn\":true}}\n");
    EXPECT_EQ(server.readLine(), "{\"id\":1,\"result\":{\"maintain\":true}}");

    const std::string job = "gui/" + std::to_string(::getuid()) + "/ai.lumorra.network";
    std::string print;
    // The reply does not wait for the install, so the job is polled for until print exits with 0.
    // The last output is kept for the failure message.
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        ChildProcess launchctl(LUMORRA_LAUNCHCTL_PROGRAM, {"print", job}, options);
        print = launchctl.readOutputToEnd();
        return launchctl.wait() == 0;
    })) << print;
    // The tab and line feed are part of the match, so a longer path that merely begins with this
    // one does not pass.
    EXPECT_NE(print.find("\tprogram = " + executable.string() + "\n"), std::string::npos) << print;
    EXPECT_NE(print.find("\targuments = {\n\t\t" + executable.string() + "\n\t\t--network-agent\n\t}\n"), std::string::npos)
        << print;
    EXPECT_TRUE(fs::exists(home.path() / "Library/LaunchAgents/ai.lumorra.network.plist"));

    server.closeInput();
    EXPECT_EQ(server.wait(), 0);
    // The job outlives the program that installed it, so it is removed explicitly before the
    // supervisor is told to end.
    ChildProcess bootout(LUMORRA_LAUNCHCTL_PROGRAM, {"bootout", job}, options);
    bootout.wait();
    ::kill(supervisor.pid(), SIGTERM);
    supervisor.wait();
}

}  // namespace
