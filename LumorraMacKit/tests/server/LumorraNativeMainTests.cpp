/*
 * Starts the built program once per argument list and checks its whole output, its error text and
 * its exit status. Argument lists it does not support end with 64, among them two modes given
 * together; a mode it knows but cannot run yet ends with 69.
 */
#include "LumorraCore/testing/ChildProcess.h"

#include <gtest/gtest.h>

using lumorra::testing::ChildProcess;

TEST(LumorraNativeMain, RunsTheModeTheArgumentsName) {
    const struct {
        std::vector<std::string> arguments;
        const char* message;
        int status;
    } cases[] = {
        {{}, "lumorra-native: unsupported arguments\n", 64},
        {{"--serve", "x"}, "lumorra-native: unsupported arguments\n", 64},
        {{"--terminal-host", "--serve"}, "lumorra-native: unsupported arguments\n", 64},
        {{"--exec-agent", "computer-harness"}, "lumorra-native: the --exec-agent mode is not built yet\n", 69},
        {{"--ghostty-ctl", "preflight"}, "lumorra-native: the --ghostty-ctl mode is not built yet\n", 69},
        {{"--terminal-host"}, "lumorra-native: the --terminal-host mode is not built yet\n", 69},
        {{"--network-agent"}, "lumorra-native: the --network-agent mode is not built yet\n", 69},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ChildProcess process(LUMORRA_NATIVE_PROGRAM, c.arguments);
        // Closing the input first means a child that tried to read it would see its end at once
        // instead of leaving the test waiting.
        process.closeInput();
        EXPECT_EQ(process.readOutputToEnd(), "");
        EXPECT_EQ(process.readErrorToEnd(), c.message);
        EXPECT_EQ(process.wait(), c.status);
    }
}
