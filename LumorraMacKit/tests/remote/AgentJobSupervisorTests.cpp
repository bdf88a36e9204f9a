// The registration against the real job supervisor and its client, in a temporary home. The agent is a
// stand-in program of the test's own that notes each start in a file, waits, and says
// "remote-host-agent start" as the remote-host agent does.
#include "LumorraMacKit/remote/SystemRemoteHostAgentOperations.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ProgramFolders.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/app/SystemAgentServiceManager.h"
#include "LumorraPlatform/app/SystemLaunchControl.h"
#include "LumorraPlatform/system/PlatformError.h"
#include "LumorraPlatform/testing/app/RecordingAgentServiceManager.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace lumorra::mackit {
namespace {

using E = RemoteHostServiceEvidence;
namespace fs = std::filesystem;

class Trace final : public host::HostDiagLog {
public:
    void log(std::string_view message) override {
        std::scoped_lock lock(mutex);
        lines.emplace_back(message);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

std::vector<double> startTimes(const fs::path& log) {
    std::vector<double> times;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        constexpr std::string_view prefix = "remote-host-agent start ";
        if (line.starts_with(prefix)) times.push_back(std::stod(line.substr(prefix.size())));
    }
    return times;
}

std::optional<pid_t> pidIn(const std::string& print) {
    const std::size_t at = print.find("\tpid = ");
    if (at == std::string::npos) return std::nullopt;
    return static_cast<pid_t>(std::stol(print.substr(at + 7)));
}

class AgentJobSupervisorTest : public ::testing::Test {
protected:
    AgentJobSupervisorTest() {
        const char* previous = std::getenv("XDG_RUNTIME_DIR");
        if (previous) previousRuntime = previous;
        fs::create_directories(runtimeRoot);
        fs::permissions(runtimeRoot, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtimeRoot.c_str(), 1);
        fs::create_directories(templates);
        std::ofstream(agent) << "#!/bin/sh\n[ \"$1\" = --remote-host ] && echo \"remote-host-agent start $(date +%s.%N)\" >> '"
                             << log.string() << "'\nexec sleep 1000\n";
        fs::permissions(agent, fs::perms::owner_all);
        writeTemplate(agent);
    }
    ~AgentJobSupervisorTest() override {
        // Stopped as at logout, so that it ends its jobs too.
        if (supervisor) {
            ::kill(supervisor->pid(), SIGTERM);
            supervisor->wait();
        }
        if (previousRuntime) {
            ::setenv("XDG_RUNTIME_DIR", previousRuntime->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }

    void writeTemplate(const fs::path& program) {
        std::ofstream(templates / "ai.lumorra.remote-host.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>Label</key><string>ai.lumorra.remote-host</string>"
               "<key>Program</key><string>" << program.string() << "</string>"
               "<key>ProgramArguments</key><array><string>" << program.string() << "</string><string>--remote-host</string></array>"
               "<key>KeepAlive</key><true/><key>RunAtLoad</key><true/>"
               "<key>ThrottleInterval</key><integer>1</integer></dict></plist>";
    }

    void startSupervisor() {
        supervisor = std::make_unique<lumorra::testing::ChildProcess>(
            LUMORRA_LAUNCHD_PROGRAM, std::vector<std::string>{}, lumorra::testing::ChildProcess::Options{.endsWithTest = true});
        const std::optional<std::string> line = supervisor->readLine();
        ASSERT_TRUE(line && line->starts_with("lumorra-launchd listening at ")) << line.value_or("(none)");
    }

    std::shared_ptr<SystemRemoteHostAgentOperations> operations(std::shared_ptr<platform::AgentServiceManager> manager) {
        return std::make_shared<SystemRemoteHostAgentOperations>(launchControl, std::move(manager),
                                                                 platform::PlatformPaths(home.path(), home.sharedRoot(),
                                                                                         home.temporaryRoot()),
                                                                 agent, trace);
    }
    std::string print() {
        return operations(std::make_shared<lumorra::testing::RecordingAgentServiceManager>())
            ->command({"print", "gui/" + std::to_string(::getuid()) + "/ai.lumorra.remote-host"})
            .output;
    }

    lumorra::testing::TemporaryHome home;
    std::optional<std::string> previousRuntime;
    fs::path runtimeRoot = home.path() / "run";
    fs::path templates = home.path() / "share/lumorra/LaunchAgents";
    fs::path agent = home.path() / "Lumorra";
    fs::path log = home.path() / "agent.log";
    std::shared_ptr<platform::LaunchControl> launchControl =
        std::make_shared<platform::SystemLaunchControl>(LUMORRA_LAUNCHCTL_PROGRAM);
    std::shared_ptr<Trace> trace = std::make_shared<Trace>();
    std::unique_ptr<lumorra::testing::ChildProcess> supervisor;
};

TEST_F(AgentJobSupervisorTest, RegistersRestartsAfterTheThrottleAndBootsTheJobOut) {
    startSupervisor();
    const auto manager = std::make_shared<platform::SystemAgentServiceManager>(launchControl, templates);
    const auto ops = operations(manager);
    EXPECT_EQ(ops->evidence(), E::missing);
    EXPECT_EQ(manager->status("ai.lumorra.remote-host.plist"), platform::AgentServiceManager::notRegistered);

    ops->registerAgent();
    ASSERT_TRUE(lumorra::testing::eventually([&] { return startTimes(log).size() == 1; }));
    EXPECT_EQ(ops->evidence(), E::running);
    EXPECT_EQ(manager->status("ai.lumorra.remote-host.plist"), platform::AgentServiceManager::enabled);
    EXPECT_NE(print().find("\n\tstate = running\n"), std::string::npos);

    // Killed, the agent comes back, never sooner than one ThrottleInterval after its last start.
    const std::optional<pid_t> first = pidIn(print());
    ASSERT_TRUE(first);
    ::kill(*first, SIGKILL);
    ASSERT_TRUE(lumorra::testing::eventually([&] { return startTimes(log).size() == 2; }));
    const std::vector<double> times = startTimes(log);
    EXPECT_GE(times[1] - times[0], 0.99);
    ASSERT_TRUE(lumorra::testing::eventually([&] { return pidIn(print()).has_value(); }));
    const pid_t second = *pidIn(print());
    EXPECT_NE(second, *first);

    ops->unregisterAgent();
    // Listed until its process has ended.
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        return ops->command({"print", "gui/" + std::to_string(::getuid()) + "/ai.lumorra.remote-host"}).status == 113;
    }));
    EXPECT_EQ(ops->evidence(), E::missing);
    EXPECT_TRUE(lumorra::testing::eventually([&] { return ::kill(second, 0) != 0; }));
}

// The agent's start line in the trace: the machine's shared file in the temporary folder the agent
// inherits, or its private fallback.
std::vector<fs::path> traceFiles(const fs::path& home, const fs::path& runtimeRoot) {
    return {platform::PlatformPaths(home, "/var/tmp/Lumorra", lumorra::testing::programTemporaryFolder(), runtimeRoot)
                .traceFile(),
            runtimeRoot / "lumorramac-trace.log"};
}

std::vector<std::uintmax_t> sizes(const std::vector<fs::path>& files) {
    std::vector<std::uintmax_t> result;
    for (const fs::path& file : files) {
        std::error_code ignored;
        const std::uintmax_t size = fs::file_size(file, ignored);
        result.push_back(ignored ? 0 : size);
    }
    return result;
}

bool gained(const std::vector<fs::path>& files, const std::vector<std::uintmax_t>& from, std::string_view line) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::ifstream in(files[i], std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from[i]));
        for (std::string text; std::getline(in, text);) {
            if (text.find(line) != std::string::npos) return true;
        }
    }
    return false;
}

TEST_F(AgentJobSupervisorTest, RegistrationStartsTheRemoteHostAgentProcess) {
    writeTemplate(LUMORRA_NATIVE_PROGRAM);
    startSupervisor();
    const std::vector<fs::path> files = traceFiles(home.path(), runtimeRoot);
    const std::vector<std::uintmax_t> from = sizes(files);
    const auto ops = operations(std::make_shared<platform::SystemAgentServiceManager>(launchControl, templates));
    ops->registerAgent();
    ASSERT_TRUE(lumorra::testing::eventually([&] { return pidIn(print()).has_value(); }));
    const pid_t pid = *pidIn(print());
    EXPECT_TRUE(lumorra::testing::eventually([&] { return gained(files, from, "remote-host-agent start"); }))
        << print();
    EXPECT_EQ(ops->evidence(), E::running);

    ops->unregisterAgent();
    EXPECT_TRUE(lumorra::testing::eventually([&] { return ops->evidence() == E::missing; }));
    EXPECT_TRUE(lumorra::testing::eventually([&] { return ::kill(pid, 0) != 0; }));
}

TEST_F(AgentJobSupervisorTest, TheFallbackJobFileRunsTheBundleProgramAndIsRemovedOnUnregister) {
    startSupervisor();
    // A service manager that answers success without loading anything.
    const auto ops = operations(std::make_shared<lumorra::testing::RecordingAgentServiceManager>());
    ops->registerAgent();
    const fs::path file = home.path() / "Library/LaunchAgents/ai.lumorra.remote-host.plist";
    EXPECT_TRUE(fs::exists(file));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return startTimes(log).size() == 1; }));
    EXPECT_EQ(trace->lines, (std::vector<std::string>{"remote-host-agent fallback launchd smappservice_1"}));
    EXPECT_NE(print().find("\t\t--remote-host\n"), std::string::npos);

    ops->unregisterAgent();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(lumorra::testing::eventually([&] { return ops->evidence() == E::missing; }));
}

TEST_F(AgentJobSupervisorTest, WithoutASupervisorNothingIsObservedOrRegistered) {
    lumorra::testing::ChildProcess client(LUMORRA_LAUNCHCTL_PROGRAM, {"print-disabled", "gui/" + std::to_string(::getuid())});
    EXPECT_EQ(client.readOutputToEnd(), "");
    const std::string error = client.readErrorToEnd();
    EXPECT_EQ(client.wait(), 69);
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;

    const auto manager = std::make_shared<platform::SystemAgentServiceManager>(launchControl, templates);
    const auto ops = operations(manager);
    EXPECT_EQ(ops->evidence(), E::unknown);
    EXPECT_NO_THROW(ops->registerAgent());
    EXPECT_EQ(manager->status("ai.lumorra.other.plist"), platform::AgentServiceManager::notFound);
    try {
        manager->registerService("ai.lumorra.remote-host.plist");
        ADD_FAILURE() << "registered";
    } catch (const platform::PlatformError& e) {
        EXPECT_EQ(e.domain(), "SMAppServiceErrorDomain");
        EXPECT_EQ(e.errorCode(), platform::AgentServiceManager::serviceUnavailable);
    }
    EXPECT_FALSE(fs::exists(home.path() / "Library/LaunchAgents/ai.lumorra.remote-host.plist"));
    EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace lumorra::mackit
