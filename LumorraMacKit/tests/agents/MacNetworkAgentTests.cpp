#include "LumorraMacKit/agents/MacNetworkAgent.h"

#include "LumorraCore/files/ExclusiveFileLock.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::ChildProcess;

TEST(MacNetworkAgent, NoAgentProcessIsTakenForTheUI) {
    const struct {
        std::vector<std::string> arguments;
        bool helper;
    } cases[] = {
        {{"/Applications/Lumorra.app/Contents/MacOS/Lumorra"}, false},
        {{"Lumorra", "--menu-bar-only"}, false},
        {{"Lumorra", "--network-agent"}, true},
        {{"Lumorra", "--remote-host"}, true},
        {{"Lumorra", "--remote-agent"}, true},
        {{"Lumorra", "--network-agent=1"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(MacNetworkAgent::isHelperArguments(c.arguments), c.helper);
    }
}

// The built program as the launch job runs it, in a home of its own.
class MacNetworkAgentProcess : public ::testing::Test {
protected:
    fs::path agentFolder(const fs::path& home) const { return home / ".lumorra/network"; }

    std::unique_ptr<ChildProcess> startAgent(const fs::path& home) {
        fs::create_directories(home / "run");
        ChildProcess::Options options;
        options.home = home.string();
        options.environment = {{"XDG_RUNTIME_DIR", (home / "run").string()}, {"TMPDIR", (home / "run").string()}};
        return std::make_unique<ChildProcess>(LUMORRA_NATIVE_PROGRAM, std::vector<std::string>{"--network-agent"},
                                              options);
    }

    static std::string readFile(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::vector<std::string> messages(const fs::path& log) {
        std::vector<std::string> lines;
        std::istringstream in(readFile(log));
        for (std::string line; std::getline(in, line);) {
            const auto space = line.find(' ');
            lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
        }
        return lines;
    }
    // The exit status once the child has ended; -1 when it never does.
    static int exitOf(ChildProcess& child) {
        int status = 0;
        if (!lumorra::testing::eventually([&] { return ::waitpid(child.pid(), &status, WNOHANG) == child.pid(); })) {
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    lumorra::testing::TemporaryHome home;
};

TEST_F(MacNetworkAgentProcess, ASecondInstanceLeavesAtOnceWithoutALog) {
    fs::create_directories(agentFolder(home.path()));
    const auto held = core::ExclusiveFileLock::tryTake(agentFolder(home.path()) / "agent.lock");
    ASSERT_NE(held, nullptr);
    auto agent = startAgent(home.path());
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_FALSE(fs::exists(agentFolder(home.path()) / "agent.log"));
    EXPECT_FALSE(fs::exists(agentFolder(home.path()) / "agent.sock"));
}

TEST_F(MacNetworkAgentProcess, StartsWithItsPidAndStopsCleanlyOnTerm) {
    for (const bool forceRelay : {false, true}) {
        SCOPED_TRACE(forceRelay);
        lumorra::testing::TemporaryHome own;
        if (forceRelay) {
            fs::create_directories(own.path() / "Library/Preferences");
            std::ofstream(own.path() / "Library/Preferences/com.varnicle.dorvane.mac.json")
                << R"({"LumorraNetworkForceRelay": true})";
        }
        const fs::path folder = agentFolder(own.path());
        auto agent = startAgent(own.path());
        ASSERT_TRUE(lumorra::testing::eventually([&] { return fs::exists(folder / "agent.sock"); }))
            << agent->readErrorToEnd(std::chrono::seconds(1));
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        const std::vector<std::string> started = messages(folder / "agent.log");
        ASSERT_FALSE(started.empty());
        EXPECT_EQ(started.front(), MacNetworkAgent::startLine(agent->pid(), forceRelay));

        ::kill(agent->pid(), SIGTERM);
        EXPECT_EQ(exitOf(*agent), 0);
        EXPECT_EQ(messages(folder / "agent.log").back(), "stop");
        EXPECT_FALSE(fs::exists(folder / "agent.sock"));
        // The lock went with the process.
        EXPECT_NE(core::ExclusiveFileLock::tryTake(folder / "agent.lock"), nullptr);
    }
}

TEST_F(MacNetworkAgentProcess, ASocketPathTooLongEndsWithOne) {
    // "<home>/.lumorra/network/agent.sock" past the 103 bytes a socket address holds; the lock still opens.
    const fs::path deep = home.path() / std::string(110, 'h');
    auto agent = startAgent(deep);
    EXPECT_EQ(agent->wait(), 1);
    const std::vector<std::string> lines = messages(agentFolder(deep) / "agent.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "socket failed");
}

}  // namespace
}  // namespace lumorra::mackit
