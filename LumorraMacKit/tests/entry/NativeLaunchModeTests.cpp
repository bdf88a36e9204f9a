#include "LumorraMacKit/entry/NativeLaunchMode.h"

#include <gtest/gtest.h>

using lumorra::mackit::NativeLaunchMode;
using lumorra::mackit::NativeLaunchModeParser;
using M = NativeLaunchMode;

TEST(NativeLaunchModeParser, TestsTheArgumentsInItsFixedOrder) {
    const std::string program = "/Applications/Lumorra.app/Contents/MacOS/LumorraNative";
    const struct {
        std::vector<std::string> rest;
        NativeLaunchMode mode;
    } cases[] = {
        {{"--serve"}, {M::Serve{}}},
        {{"--serve", "x"}, {M::Unsupported{}}},
        {{"--serve", "--serve"}, {M::Unsupported{}}},
        {{"--serve", "--remote-host"}, {M::RemoteHost{}}},
        {{"--terminal-host"}, {M::TerminalHost{}}},
        {{"--terminal-host", "x"}, {M::Unsupported{}}},
        {{"--terminal-host", "--network-agent"}, {M::NetworkAgent{}}},
        {{"--legacy-update-acceptance", "/tmp/a.zip"}, {M::LegacyUpdateAcceptance{"/tmp/a.zip"}}},
        {{"--legacy-update-acceptance", ""}, {M::LegacyUpdateAcceptance{""}}},
        {{"--legacy-update-acceptance", "--exec-agent"}, {M::LegacyUpdateAcceptance{"--exec-agent"}}},
        {{"--legacy-update-acceptance"}, {M::Unsupported{}}},
        {{"--legacy-update-acceptance", "a", "b"}, {M::Unsupported{}}},
        {{"--exec-agent"}, {M::ExecAgent{}}},
        {{"--exec-agent", "no-such-agent", "--remote-host"}, {M::ExecAgent{}}},
        {{"--ghostty-ctl", "--remote-host", "--network-agent", "--remote-agent", "--exec-agent"}, {M::ExecAgent{}}},
        {{"--serve", "--exec-agent"}, {M::ExecAgent{}}},
        {{"--remote-agent", "--network-agent", "--remote-host", "--ghostty-ctl"}, {M::GhosttyControl{}}},
        {{"--remote-agent", "--network-agent", "--remote-host"}, {M::RemoteHost{}}},
        {{"--remote-agent", "--network-agent"}, {M::NetworkAgent{}}},
        {{"x", "--remote-agent"}, {M::RemoteAgent{}}},
        {{"--remote-host=1", "--Remote-Host", "-remote-host"}, {M::Unsupported{}}},
        {{}, {M::Unsupported{}}},
        {{"--help"}, {M::Help{}}},
        {{"-h"}, {M::Help{}}},
        {{"--help", "--remote-host"}, {M::RemoteHost{}}},
        {{"--serve", "-h"}, {M::Unsupported{}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{program};
        arguments.insert(arguments.end(), c.rest.begin(), c.rest.end());
        SCOPED_TRACE(testing::PrintToString(c.rest));
        EXPECT_EQ(NativeLaunchModeParser::parse(arguments), c.mode);
    }
}

TEST(NativeLaunchModeParser, TheProgramPathCountsOnlyForTheFlagsLookedForAnywhere) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(NativeLaunchModeParser::parse(Args{"--remote-host"}), M{M::RemoteHost{}});
    EXPECT_EQ(NativeLaunchModeParser::parse(Args{"--exec-agent", "--remote-host"}), M{M::ExecAgent{}});
    EXPECT_EQ(NativeLaunchModeParser::parse(Args{"--exec-agent", "--serve"}), M{M::Serve{}});
    EXPECT_EQ(NativeLaunchModeParser::parse(Args{"--exec-agent", "--terminal-host"}), M{M::TerminalHost{}});
    EXPECT_EQ(NativeLaunchModeParser::parse(Args{"--serve"}), M{M::Unsupported{}});
    EXPECT_EQ(NativeLaunchModeParser::parse(Args{}), M{M::Unsupported{}});
}
