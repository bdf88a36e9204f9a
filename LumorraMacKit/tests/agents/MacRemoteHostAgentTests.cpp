#include "LumorraMacKit/agents/MacRemoteHostAgent.h"
#include "LumorraMacKit/agents/MacRemoteLockAgent.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/LoopbackHttpServer.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lumorra::mackit {
namespace {

using Args = std::vector<std::string>;

TEST(MacRemoteHostAgent, HelpersAreTheTwoAgentsByTheirArguments) {
    const struct {
        Args arguments;
        bool helper;
    } cases[] = {
        {{"/Applications/Lumorra.app/Contents/MacOS/Lumorra", "--remote-agent"}, true},
        {{"/usr/bin/LumorraNative", "--remote-host"}, true},
        {{"/usr/bin/LumorraNative", "--serve", "--remote-host"}, true},
        {{"/Applications/Lumorra.app/Contents/MacOS/Lumorra"}, false},
        {{"/usr/bin/LumorraNative", "--serve"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(MacRemoteHostAgent::isHelperArguments(c.arguments), c.helper);
    }
}

TEST(MacRemoteHostAgent, CommandLinesComeFromTheProcessTable) {
    lumorra::testing::TemporaryHome proc;
    std::filesystem::create_directories(proc.path() / "41");
    std::ofstream(proc.path() / "41" / "cmdline", std::ios::binary) << std::string("Lumorra\0--remote-agent\0", 23);
    std::filesystem::create_directories(proc.path() / "42");
    std::ofstream(proc.path() / "42" / "cmdline", std::ios::binary) << "";
    EXPECT_EQ(MacRemoteLockAgent::commandLine(41, proc.path()), (Args{"Lumorra", "--remote-agent"}));
    EXPECT_EQ(MacRemoteLockAgent::commandLine(42, proc.path()), Args{});  // a zombie's
    EXPECT_EQ(MacRemoteLockAgent::commandLine(43, proc.path()), Args{});  // gone
    EXPECT_EQ(MacRemoteLockAgent::commandLine(0), Args{});
    // This test program is neither agent; its own line is read from the real table.
    EXPECT_FALSE(MacRemoteLockAgent::commandLine(::getpid()).empty());
    EXPECT_FALSE(MacRemoteHostAgent::isHelper(::getpid()));
}

TEST(MacRemoteHostAgent, TheControlPlaneOverrideMustBeALoopbackHttpURL) {
    using protocol::RemoteControlPlaneEndpoints;
    for (const std::string url : {"http://127.0.0.1:8080", "http://[::1]:8080", "http://localhost:8080",
                                  "https://127.0.0.1:8443/base", "HTTP://LOCALHOST:1"}) {
        EXPECT_TRUE(RemoteControlPlaneEndpoints::isLoopbackOverride(url)) << url;
    }
    for (const std::string url : {"http://10.0.0.1", "http://127.0.0.1.example.test", "ftp://127.0.0.1",
                                  "http://user@127.0.0.1:1", "127.0.0.1:80", "ws://127.0.0.1:1", "not a url"}) {
        EXPECT_FALSE(RemoteControlPlaneEndpoints::isLoopbackOverride(url)) << url;
    }
}

TEST(MacRemoteHostAgent, ARefusedOverrideEndsEitherAgentModeWith64AndContactsNothing) {
    lumorra::testing::LoopbackHttpServer server;
    lumorra::testing::TemporaryHome home;
    const std::pair<const char*, const char*> cases[] = {{"--remote-host", "http://10.0.0.1"},
                                                          {"--remote-host", "http://127.0.0.1.example.test"},
                                                          {"--remote-host", "ftp://127.0.0.1"},
                                                          {"--remote-agent", "http://10.0.0.1"}};
    for (const auto& [mode, url] : cases) {
        SCOPED_TRACE(std::string(mode) + " " + url);
        lumorra::testing::ChildProcess::Options options;
        options.home = home.path().string();
        options.environment = {{std::string(MacRemoteHostAgent::controlPlaneOverrideVariable), url}};
        lumorra::testing::ChildProcess process(LUMORRA_NATIVE_PROGRAM, {mode}, options);
        process.closeInput();
        EXPECT_EQ(process.readOutputToEnd(), "");
        EXPECT_EQ(process.readErrorToEnd(),
                  "lumorra-native: LUMORRA_CONTROL_PLANE_BASE_URL must be an http or https URL of 127.0.0.1, ::1 or "
                  "localhost\n");
        EXPECT_EQ(process.wait(), MacRemoteHostAgent::overrideRefusedStatus);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(MacRemoteHostAgent, InstallingTheOverrideReadsTheVariableOnce) {
    std::ostringstream errors;
    const auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    const auto empty = [](std::string_view) -> std::optional<std::string> { return std::string(); };
    const auto remote = [](std::string_view) -> std::optional<std::string> { return "https://api.example.test"; };
    EXPECT_TRUE(MacRemoteHostAgent::installControlPlaneOverride(none, errors));
    EXPECT_TRUE(MacRemoteHostAgent::installControlPlaneOverride(empty, errors));
    EXPECT_EQ(errors.str(), "");
    EXPECT_FALSE(MacRemoteHostAgent::installControlPlaneOverride(remote, errors));
    EXPECT_NE(errors.str().find("LUMORRA_CONTROL_PLANE_BASE_URL"), std::string::npos);
}

}  // namespace
}  // namespace lumorra::mackit
