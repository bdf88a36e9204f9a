/*
 * Checks how an environment value decides whether the app owns its bridge jobs, and how that
 * choice moves a job's property list between two folders. The environment is passed in as a lookup
 * function, so the tests do not change the process environment.
 */
#include "LumorraMacKit/harness/DesktopBridgeJobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace lumorra::mackit {
namespace {

TEST(DesktopBridgeJobs, OnlyExactlyOneMeansTheAppOwnsItsJobs) {
    // The match is on the exact text: "01" and " 1" are refused although a number parser would
    // read both as 1, and an unset variable counts as off.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"1", true}, {"true", false}, {"01", false}, {" 1", false}, {"", false}, {std::nullopt, false}};
    for (const auto& [value, enabled] : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        // The lookup answers for one variable name alone, so asking for any other name would make
        // the "1" case fail.
        EXPECT_EQ(DesktopBridgeJobs::enabled([&](std::string_view name) -> std::optional<std::string> {
                      return name == DesktopBridgeJobs::variable ? value : std::nullopt;
                  }),
                  enabled);
    }
}

TEST(DesktopBridgeJobs, AJobFileLivesWithTheAppWhileItOwnsTheJobs) {
    const std::filesystem::path home = "/Users/a";
    for (const bool owned : {true, false}) {
        const auto environment = [owned](std::string_view) -> std::optional<std::string> {
            return owned ? std::optional<std::string>("1") : std::nullopt;
        };
        // The owned path lies outside Library/LaunchAgents, the folder from which launchd loads a
        // user's jobs at login.
        EXPECT_EQ(DesktopBridgeJobs::plist("ai.lumorra.grok-bridge", home, environment),
                  owned ? "/Users/a/.lumorra/desktop-bridge-jobs/ai.lumorra.grok-bridge.plist"
                        : "/Users/a/Library/LaunchAgents/ai.lumorra.grok-bridge.plist");
    }
}

}  // namespace
}  // namespace lumorra::mackit
