#include "LumorraCore/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using lumorra::testing::ChildProcess;

TEST(ChildProcess, DrivesAChildOverItsThreeStreams) {
    ChildProcess child("/bin/sh", {"-c", "read line; echo \"got $line\"; echo oops >&2; printf tail; exit 3"});
    EXPECT_TRUE(child.write("hello\n"));
    EXPECT_EQ(child.readLine(), "got hello");
    EXPECT_EQ(child.readOutputToEnd(), "tail");
    EXPECT_EQ(child.readLine(), std::nullopt);
    EXPECT_EQ(child.readErrorToEnd(), "oops\n");
    EXPECT_EQ(child.wait(), 3);
}

TEST(ChildProcess, ReportsASignalAndAChildThatStoppedReading) {
    ChildProcess child("/bin/sh", {"-c", "exec 0<&-; kill -9 $$"});
    EXPECT_EQ(child.wait(), 128 + 9);
    EXPECT_FALSE(child.write("late\n"));
}

TEST(ChildProcess, OptionsSetTheUserHomeAndDescriptorThree) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ChildProcess::Options options;
    options.home = "/nonexistent-home";
    options.descriptor3 = pair[1];
    // Only root may change its user: it drops to nobody with no supplementary group.
    std::string ids;
    if (::geteuid() == 0) {
        options.uid = 65534;
        options.gid = 65534;
        ids = "65534 65534 65534\n";
    }
    ChildProcess child("/bin/sh", {"-c", std::string(ids.empty() ? "" : "echo $(id -u) $(id -g) $(id -G); ") +
                                             "echo \"$HOME\"; echo three >&3"},
                       options);
    ::close(pair[1]);
    EXPECT_EQ(child.readOutputToEnd(), ids + "/nonexistent-home\n");
    EXPECT_EQ(child.wait(), 0);
    char passed[16] = {};
    EXPECT_EQ(::read(pair[0], passed, sizeof passed), 6);
    EXPECT_STREQ(passed, "three\n");
    ::close(pair[0]);
}
