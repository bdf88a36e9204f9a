/*
 * Checks the rules that decide which role a process plays from its command line and what each role
 * may do. The command line arguments select the host role, the lock agent role, both or neither,
 * and further yes/no functions decide on yielding, serving and recycling the process. All of them
 * are pure functions of their arguments, so each test is a truth table.
 */
#include "LumorraRemoteProtocol/host/RemoteHostAgentPolicy.h"

#include <gtest/gtest.h>

#include <vector>

#include "LumorraRemoteProtocol/host/RemoteHostSessionRecyclePolicy.h"

namespace lumorra::protocol {
namespace {

using Args = std::vector<std::string>;

// These names are fixed strings that the launch configuration and the running process must agree
// on. The plist name has to be the label followed by ".plist", so changing a label alone fails
// here.
TEST(RemoteHostAgentPolicy, JobNamesOfTheTwoAgents) {
    EXPECT_EQ(RemoteHostAgentPolicy::argument, "--remote-host");
    EXPECT_EQ(RemoteHostAgentPolicy::label, "ai.lumorra.remote-host");
    EXPECT_EQ(RemoteHostAgentPolicy::statusFileName, "host-status.json");
    EXPECT_EQ(RemoteLockAgentPolicy::argument, "--remote-agent");
    EXPECT_EQ(RemoteLockAgentPolicy::label, "ai.lumorra.remote-lock");
    EXPECT_EQ(std::string(RemoteHostAgentPolicy::label) + ".plist", RemoteHostAgentPolicy::plistName);
    EXPECT_EQ(std::string(RemoteLockAgentPolicy::label) + ".plist", RemoteLockAgentPolicy::plistName);
}

// An argument counts only if it equals the flag completely, in the same case, at any position
// including the first. "--remote-host=1", "--remote-hostx" and a flag with a leading space
// therefore select nothing.
TEST(RemoteHostAgentPolicy, RolesMatchWholeArgumentsAnywhere) {
    struct Row {
        Args arguments;
        bool host;
        bool agent;
    };
    // The two roles are not exclusive: a command line with both flags matches both checks.
    const Row rows[] = {
        {{"/Applications/Lumorra.app/Contents/MacOS/Lumorra", "--remote-host"}, true, false},
        {{"--remote-host"}, true, false},
        {{"--remote-agent"}, false, true},
        {{"--remote-agent", "--remote-host"}, true, true},
        {{}, false, false},
        {{"--remote-host=1", "--Remote-Agent", "--remote-hostx", " --remote-agent"}, false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RemoteHostAgentPolicy::isHostProcess(row.arguments), row.host);
        EXPECT_EQ(RemoteLockAgentPolicy::isAgentProcess(row.arguments), row.agent);
        // A helper process is one with at least one of the two roles, so the expected value is
        // derived from the other two columns.
        EXPECT_EQ(RemoteHostAgentPolicy::isHelperProcess(row.arguments), row.host || row.agent);
    }
}

// A restart needs the exact exhausted reason together with a true flag; a missing reason or an
// ordinary end such as "controller_closed" keeps the process running.
TEST(RemoteHostAgentPolicy, RecyclesOnlyAnAgentWhoseLocalCaptureCouldNotRecover) {
    constexpr std::string_view exhausted = "remote_host_capture_recovery_exhausted";
    EXPECT_TRUE(RemoteHostSessionRecyclePolicy::requiresProcessRestart(exhausted, true));
    EXPECT_FALSE(RemoteHostSessionRecyclePolicy::requiresProcessRestart(exhausted, false));
    EXPECT_FALSE(RemoteHostSessionRecyclePolicy::requiresProcessRestart("controller_closed", true));
    EXPECT_FALSE(RemoteHostSessionRecyclePolicy::requiresProcessRestart(std::nullopt, true));
    // The recycle decision adds a further condition: at least one of the first two flags must be
    // set. With both false, even the exhausted reason does not recycle the process.
    EXPECT_TRUE(RemoteHostAgentPolicy::shouldRecycleAfterSession(true, false, exhausted, true));
    EXPECT_TRUE(RemoteHostAgentPolicy::shouldRecycleAfterSession(false, true, exhausted, true));
    EXPECT_FALSE(RemoteHostAgentPolicy::shouldRecycleAfterSession(false, false, exhausted, true));
    EXPECT_FALSE(RemoteHostAgentPolicy::shouldRecycleAfterSession(true, false, "host_terminated", true));
}

// Covers the combinations that tell the rules apart: running the host loops takes either flag,
// yielding to the GUI takes both, and serving is the negation of its flag. A process is ignored
// only when the first flag is false and the second is true, so swapping those arguments changes
// the answer.
TEST(RemoteHostAgentPolicy, YesNoRulesOfTheRoles) {
    EXPECT_TRUE(RemoteHostAgentPolicy::shouldIgnoreInGuiUniqueness(true));
    EXPECT_FALSE(RemoteHostAgentPolicy::shouldIgnoreInGuiUniqueness(false));
    EXPECT_TRUE(RemoteHostAgentPolicy::shouldRunHostLoops(true, false));
    EXPECT_TRUE(RemoteHostAgentPolicy::shouldRunHostLoops(false, true));
    EXPECT_FALSE(RemoteHostAgentPolicy::shouldRunHostLoops(false, false));
    EXPECT_TRUE(RemoteLockAgentPolicy::shouldYieldToGui(true, true));
    EXPECT_FALSE(RemoteLockAgentPolicy::shouldYieldToGui(false, true));
    EXPECT_FALSE(RemoteLockAgentPolicy::shouldYieldToGui(true, false));
    EXPECT_TRUE(RemoteLockAgentPolicy::shouldServe(false));
    EXPECT_FALSE(RemoteLockAgentPolicy::shouldServe(true));
    EXPECT_TRUE(RemoteLockAgentPolicy::shouldIgnoreProcess(false, true));
    EXPECT_FALSE(RemoteLockAgentPolicy::shouldIgnoreProcess(true, true));
    EXPECT_FALSE(RemoteLockAgentPolicy::shouldIgnoreProcess(false, false));
}

}  // namespace
}  // namespace lumorra::protocol
