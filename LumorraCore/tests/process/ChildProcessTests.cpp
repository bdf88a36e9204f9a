#include "LumorraCore/testing/ChildProcess.h"

#include <gtest/gtest.h>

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
