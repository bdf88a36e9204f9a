/*
 * Starts the built program as a child process for each row of a table and compares its standard
 * output, standard error and exit status with exact values, save for one row whose error text is
 * matched by prefix. The rows cover the choice of mode, the refusals of the exec agent and the
 * failing terminal scripts. In each case the child's input is closed first, both streams are then
 * read to their end, and the status is collected last.
 */
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/entry/LumorraNativeMain.h"

#include <filesystem>

#include <gtest/gtest.h>

using lumorra::mackit::LumorraNativeMain;
using lumorra::testing::ChildProcess;

TEST(LumorraNativeMain, RunsTheModeTheArgumentsName) {
    // The expected refusal is put together from the same `usage()` that the help rows use, so a
    // change of wording there needs no change in this table. A refusal puts the usage on standard
    // error with status 64, while a request for help puts it on standard output with status 0.
    const std::string refused = "lumorra-native: unsupported arguments\n" + std::string(LumorraNativeMain::usage());
    const std::string usage(LumorraNativeMain::usage());
    const struct {
        std::vector<std::string> arguments;
        std::string output;
        std::string message;
        int status;
    } cases[] = {
        {{}, "", refused, 64},
        {{"--serve", "x"}, "", refused, 64},
        {{"--terminal-host", "--serve"}, "", refused, 64},
        {{"--frobnicate"}, "", refused, 64},
        {{"--help", "x"}, "", refused, 64},
        {{"--help"}, usage, "", 0},
        {{"-h"}, usage, "", 0},
        {{"--exec-agent"}, "", "exec-agent: unsupported agent\n", 0},
        {{"--ghostty-ctl", "preflight"}, "", "", 1},
        {{"--ghostty-ctl"}, "", "ghostty-ctl: unknown command \n", 2},
        // Without a bootstrap on descriptor 3 the terminal host ends at once, silently.
        {{"--terminal-host"}, "", "", 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ChildProcess::Options options;
        // Set for all rows, though it is the terminal host row that depends on it: the child gets
        // no descriptor 3 to read a bootstrap from.
        options.descriptor3 = -1;
        ChildProcess process(LUMORRA_NATIVE_PROGRAM, c.arguments, options);
        // A mode that reads its input sees the end of it at once, so the reads below cannot hang
        // on a child that waits for more.
        process.closeInput();
        EXPECT_EQ(process.readOutputToEnd(), c.output);
        EXPECT_EQ(process.readErrorToEnd(), c.message);
        EXPECT_EQ(process.wait(), c.status);
    }
    // Every mode the program takes is named in its usage.
    for (const char* flag : {"--serve", "--remote-host", "--remote-agent", "--ghostty-ctl", "--exec-agent",
                             "--terminal-host", "--network-agent", "--legacy-update-acceptance", "--help", "-h"}) {
        EXPECT_NE(usage.find(flag), std::string::npos) << flag;
    }
}

// The exec agent as launchd, the browser and the shell start it: its refusals, one line and a fixed status each.
TEST(LumorraNativeMain, ExecAgentRefusesUnusableRequestsAndRedirectedHomes) {
    // The closing slash counts: one row drops the last character and is refused as an unsupported
    // agent, while the full origin gets as far as the check of the home.
    const std::string origin = "chrome-extension://gaekblkoiachbdnmhbfpjlcgjnkmhlfp/";
    const std::string redirected = "refusing a redirected or unknown home\n";
    // The first row shows that `--exec-agent` need not come first: the answer is the exec agent's
    // own line, not the usage refusal. Naming the mode twice is refused as well.
    const struct {
        std::vector<std::string> arguments;
        // True puts `CFFIXED_USER_HOME` into the child's environment, which makes arguments that
        // name a supported agent end in a refusal. Rows with false fail on their arguments alone.
        bool redirect;
        std::string message;
        // The status belongs to the agent, not to the kind of refusal: for the same redirected
        // home browser-host ends with 78 and the others with 0.
        int status;
    } cases[] = {
        {{"computer-harness", "--exec-agent"}, false, "exec-agent: unsupported agent\n", 0},
        {{"--exec-agent", "hermes-bridge", "--exec-agent", "computer-harness"}, false, "exec-agent: unsupported agent\n", 0},
        {{"--exec-agent", "lumorra-tui", "--socket", "/tmp/s"}, false, "exec-agent: unsupported agent\n", 0},
        {{"--exec-agent", "browser-host", origin.substr(0, origin.size() - 1)}, false, "exec-agent: unsupported agent\n", 0},
        {{"--exec-agent", "computer-harness"}, true, "computer-harness: " + redirected, 0},
        {{"--exec-agent", "lumorra-tui"}, true, "lumorra: " + redirected, 0},
        {{"--exec-agent", "browser-host", origin}, true, "browser-host: " + redirected, 78},
        {{"--exec-agent", "hermes-bridge"}, true, "hermes-bridge: " + redirected, 0},
        {{"--exec-agent", "kimi-bridge"}, true, "bridge: " + redirected, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ChildProcess::Options options;
        if (c.redirect) options.environment.emplace_back("CFFIXED_USER_HOME", "");
        ChildProcess process(LUMORRA_NATIVE_PROGRAM, c.arguments, options);
        process.closeInput();
        EXPECT_EQ(process.readOutputToEnd(), "");
        EXPECT_EQ(process.readErrorToEnd(), c.message);
        EXPECT_EQ(process.wait(), c.status);
    }
}

// Here no Ghostty runs and no system script tool exists: scripts fail without touching any state.
TEST(LumorraNativeMain, TerminalAutomationScriptsFailHere) {
    const struct {
        const char* command;
        const char* script;
        int status;
        // True accepts any text after the "ghostty-ctl: " prefix. False asks for an exact text,
        // which is picked by the status.
        bool anyError;
    } cases[] = {
        {"jxa", "Application('Ghostty').windows()", 1, false},
        {"osascript", "tell application \"Terminal\" to 1", 1, true},
        {"observe-jxa", "Application('Terminal')", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Each row has a home of its own, so the check for leftovers at the end sees only what
        // this command did.
        lumorra::testing::TemporaryHome home;
        ChildProcess::Options options;
        options.home = home.path().string();
        ChildProcess process(LUMORRA_NATIVE_PROGRAM, {"--ghostty-ctl", c.command}, options);
        process.write(c.script);
        process.closeInput();
        EXPECT_EQ(process.readOutputToEnd(), "");
        const std::string error = process.readErrorToEnd();
        // For the exact rows, status 1 goes with the `terminal_automation_unavailable` line, as
        // for jxa, and status 2 with silence, as for observe-jxa. `rfind` with position 0 matches
        // only at the start of the text.
        if (c.anyError)
            EXPECT_EQ(error.rfind("ghostty-ctl: ", 0), 0U) << error;
        else
            EXPECT_EQ(error, c.status == 1 ? "ghostty-ctl: terminal_automation_unavailable\n" : "");
        EXPECT_EQ(process.wait(), c.status);
        EXPECT_FALSE(std::filesystem::exists(home.path() / ".lumorra" / "ghostty-automation-admission"));
    }
}
