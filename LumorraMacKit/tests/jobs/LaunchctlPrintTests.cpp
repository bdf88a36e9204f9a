/*
 * Covers running launchctl's print command and reading the plist path out of its answer. The
 * blocking form is tried against the build's own launch control program, the asynchronous one
 * against shell scripts that stand in for it. In the asynchronous tests the io_context drives a
 * real child process while the time limit follows a manual clock, so a timeout happens only when a
 * test advances that clock. A finished run gives status and text, and a run that gives no usable
 * text gives an empty optional.
 */
#include "LumorraMacKit/jobs/LaunchctlPrint.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace lumorra::mackit {
namespace {

// Exactly one tab marks the job's own members, so a path two tabs deep belongs to a nested block
// and is passed over, and a line indented by spaces does not count. Of two matching lines the
// first wins, and spaces inside the path are kept.
TEST(LaunchctlPrint, TheSourcePlistIsTheFirstPathLineIndentedByOneTab) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"gui/501/x = {\n\tpath = /Users/a/Library/LaunchAgents/x.plist\n\tstate = running\n}\n",
         "/Users/a/Library/LaunchAgents/x.plist"},
        {"gui/501/x = {\n\tendpoints = {\n\t\tpath = /nested\n\t}\n\n\tpath = /top level.plist\n\tpath = /second\n}",
         "/top level.plist"},
        {"gui/501/x = {\n  path = /spaces\n}\n", std::nullopt},
        {"\tpath = /first-line", "/first-line"},
        {"", std::nullopt},
    };
    for (const auto& [output, expected] : cases) {
        SCOPED_TRACE(output);
        // The outer parentheses keep the comma in the braces from splitting the macro's arguments.
        EXPECT_EQ((LaunchctlPrint{0, output}.sourcePlist()), expected);
    }
}

// The blocking form runs the build's launch control program to its end on the calling thread; with no
// job supervisor to answer, that program exits 69.
TEST(LaunchctlPrint, TheBlockingRunFinishesOnTheCallingThread) {
    const auto program = platform::PlatformPaths::fromEnvironment().launchControlProgram();
    if (!program || *program != std::filesystem::path(LUMORRA_LAUNCHCTL_PROGRAM))
        GTEST_SKIP() << "the tests do not run from the build's program root";
    lumorra::testing::TemporaryHome home;
    // Copied into a string at once, because the pointer from getenv may not survive the setenv
    // that follows.
    const std::optional<std::string> previous =
        std::getenv("XDG_RUNTIME_DIR") ? std::optional<std::string>(std::getenv("XDG_RUNTIME_DIR")) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    const std::optional<LaunchctlPrint> print = LaunchctlPrint::runBlocking("ai.lumorra.none", std::chrono::seconds(30));
    // The environment belongs to the whole process, so later tests would inherit the temporary
    // directory. A variable that was not set before is removed again, not left as empty text.
    if (previous) ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(print, (LaunchctlPrint{69, ""}));
}

// A fake launch control program: a shell script in the test's home, run in launchctl's place.
class FakeLaunchControl : public ::testing::Test {
protected:
    // The members are already built when this body runs, with the context ahead of the clock.
    FakeLaunchControl() { clock.attach(context); }

    // The counter gives each script its own file name. The temporary stream closes at the end of
    // its statement, so the text is on disk before the file is made executable and run.
    std::filesystem::path script(const std::string& body) {
        const std::filesystem::path file = home.path() / ("launchctl-" + std::to_string(++scripts));
        std::ofstream(file) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        return file;
    }
    // Nothing here advances the clock, so the five seconds never run out however slow the child
    // process is.
    std::optional<LaunchctlPrint> print(const std::filesystem::path& program) {
        lumorra::testing::TestTask<std::optional<LaunchctlPrint>> task(
            context.get_executor(), LaunchctlPrint::run("ai.lumorra.computer-harness", std::chrono::seconds(5), clock, program));
        lumorra::testing::runUntil(context, [&] { return task.done(); });
        return task.value();
    }

    lumorra::testing::TemporaryHome home;
    boost::asio::io_context context;
    lumorra::testing::ManualClock clock;
    int scripts = 0;
};

// Status 113 is still an answer, but the byte \377, which cannot occur in UTF-8, and a missing
// program both give none. The printf script echoes its argument count and arguments, which shows
// that exactly two are passed.
TEST_F(FakeLaunchControl, AStatusIsAnAnswerWhileAnUnstartableOrNonTextRunIsNone) {
    const std::string target = "gui/" + std::to_string(::getuid()) + "/ai.lumorra.computer-harness";
    EXPECT_EQ(print(script("exit 113\n")), (LaunchctlPrint{113, ""}));
    EXPECT_EQ(print(script("printf '%s|%s|%s' \"$#\" \"$1\" \"$2\"\n")), (LaunchctlPrint{0, "2|print|" + target}));
    EXPECT_EQ(print(script("printf 'gui\\377'\n")), std::nullopt);
    EXPECT_EQ(print(home.path() / "missing"), std::nullopt);
    // The target names the user by number and the label as it is.
    EXPECT_EQ(LaunchctlPrint::arguments("ai.lumorra.computer-harness", 501),
              (std::vector<std::string>{"print", "gui/501/ai.lumorra.computer-harness"}));
}

TEST_F(FakeLaunchControl, AProgramThatIgnoresTheTerminationIsKilledASecondAfterItsTimeOut) {
    const std::filesystem::path started = home.path() / "started";
    // Ignores SIGTERM and keeps its output open: the wait is for the end of the output.
    const std::filesystem::path program =
        script("trap '' TERM\necho partial\n: > '" + started.string() + "'\nexec sleep 1000\n");
    lumorra::testing::TestTask<std::optional<LaunchctlPrint>> task(
        context.get_executor(), LaunchctlPrint::run("ai.lumorra.computer-harness", std::chrono::seconds(5), clock, program));
    // Waits until the trap is in place. A termination sent earlier would simply end the shell, and
    // the kill would go untested. An ignored signal stays ignored across exec, so sleep does not
    // react to it either.
    lumorra::testing::runUntil(context, [&] { return std::filesystem::exists(started); });

    clock.advance(std::chrono::seconds(5));
    // An io_context that has stopped runs no handlers until it is restarted, and poll would return
    // at once.
    context.restart();
    context.poll();
    EXPECT_FALSE(task.done()) << "asked to end, not yet killed";
    clock.advance(std::chrono::seconds(1));
    lumorra::testing::runUntil(context, [&] { return task.done(); });
    // The script had already printed "partial", but output from a run that timed out is not handed
    // on.
    EXPECT_EQ(task.value(), std::nullopt);
}

}  // namespace
}  // namespace lumorra::mackit
