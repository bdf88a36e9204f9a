/*
 * Checks how the source property list is read from launchctl's printed job description, and that
 * the blocking run returns the exit status with the output. The parsing test works on fixed texts,
 * while the other starts the real launch control program of the build.
 */
#include "LumorraMacKit/harness/LaunchctlPrint.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace lumorra::mackit {
namespace {

TEST(LaunchctlPrint, TheSourcePlistIsTheFirstPathLineIndentedByOneTab) {
    // The single tab is what marks a line of the job itself. In the second text the "/nested" path
    // has two tabs and is skipped, "/top level.plist" is taken with its space, and "/second" comes
    // too late.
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
        EXPECT_EQ((LaunchctlPrint{0, output}.sourcePlist()), expected);
    }
}

// The blocking form runs the build's launch control program to its end on the calling thread; with no
// job supervisor to answer, that program exits 69.
TEST(LaunchctlPrint, TheBlockingRunFinishesOnTheCallingThread) {
    const auto program = platform::PlatformPaths::fromEnvironment().launchControlProgram();
    // Another launch control program could answer differently, so the test is skipped unless the
    // one found is the build's own.
    if (!program || *program != std::filesystem::path(LUMORRA_LAUNCHCTL_PROGRAM))
        GTEST_SKIP() << "the tests do not run from the build's program root";
    lumorra::testing::TemporaryHome home;
    // The value is copied before setenv, which may invalidate the pointer that getenv returned.
    const std::optional<std::string> previous =
        std::getenv("XDG_RUNTIME_DIR") ? std::optional<std::string>(std::getenv("XDG_RUNTIME_DIR")) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    // The runtime directory now points to an empty temporary folder, so a supervisor running for
    // the current user cannot be reached and affect the result.
    const std::optional<LaunchctlPrint> print = LaunchctlPrint::runBlocking("ai.lumorra.none", std::chrono::seconds(30));
    // Restored before the expectation, so that later tests see the old environment. A variable
    // that was unset is removed again and not left empty.
    if (previous) ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(print, (LaunchctlPrint{69, ""}));
}

}  // namespace
}  // namespace lumorra::mackit
