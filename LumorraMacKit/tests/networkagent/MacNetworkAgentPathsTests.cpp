/*
 * Builds the agent's paths from one home folder and compares them with full literal strings, so a
 * renamed file or a moved folder fails here.
 */
#include "LumorraMacKit/networkagent/MacNetworkAgentPaths.h"

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

TEST(MacNetworkAgentPaths, EverythingLivesInTheAgentsFolderButTheActivityLog) {
    const MacNetworkAgentPaths paths("/home/a");
    // The parent of the six paths checked next; activityRoot shares just the ".lumorra" folder
    // above it.
    EXPECT_EQ(paths.directory, "/home/a/.lumorra/network");
    EXPECT_EQ(paths.socket, "/home/a/.lumorra/network/agent.sock");
    EXPECT_EQ(paths.lock, "/home/a/.lumorra/network/agent.lock");
    EXPECT_EQ(paths.log, "/home/a/.lumorra/network/agent.log");
    EXPECT_EQ(paths.stdoutLog, "/home/a/.lumorra/network/agent.stdout.log");
    EXPECT_EQ(paths.peers, "/home/a/.lumorra/network/peers.json");
    EXPECT_EQ(paths.paths, "/home/a/.lumorra/network/paths.json");
    EXPECT_EQ(paths.activityRoot, "/home/a/.lumorra/computer-harness/activity");
}

}  // namespace
}  // namespace lumorra::mackit
