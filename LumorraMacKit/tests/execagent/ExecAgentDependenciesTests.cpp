#include "LumorraMacKit/execagent/ExecAgentDependencies.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/secrets/BridgeCredentialSecrets.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ExecAgentDependencies, TheAccessTokenComesFromTheStoredSession) {
    const struct {
        const char* name;
        std::optional<std::string> session;
        std::string token;
    } cases[] = {
        {"no session", std::nullopt, ""},
        {"inside a session object", R"({"session":{"accessToken":"abc.def"},"accessToken":"outer"})", "abc.def"},
        {"snake case at the top", R"({"access_token":"tok"})", "tok"},
        {"camel case before snake case", R"({"accessToken":"a","access_token":"b"})", "a"},
        {"a session that is no object", R"({"session":"x","accessToken":"top"})", "top"},
        {"not text", R"({"accessToken":5,"access_token":"b"})", "b"},
        {"with a space", R"({"accessToken":"a b"})", ""},
        {"with a control character", R"({"accessToken":"a\u0001"})", ""},
        {"beyond ASCII", R"({"accessToken":"\u00e9"})", ""},
        {"not JSON", "{", ""},
        {"an array", R"(["accessToken"])", ""},
        {"empty", R"({"accessToken":""})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = c.session ? std::optional(bytes(*c.session)) : std::nullopt;
        EXPECT_EQ(ExecAgentDependencies::Live::accessToken(data), c.token);
    }
}

TEST(ExecAgentDependencies, AJobFileCountsAsPresentWhateverLiesThere) {
    lumorra::testing::TemporaryHome home;
    const fs::path agents = home.path() / "Library" / "LaunchAgents";
    EXPECT_EQ(ExecAgentDependencies::Live::launchAgentPlistExists("ai.lumorra.x", home.path()), false);
    fs::create_directories(agents);
    EXPECT_EQ(ExecAgentDependencies::Live::launchAgentPlistExists("ai.lumorra.x", home.path()), false);
    fs::create_symlink(agents / "missing", agents / "ai.lumorra.x.plist");
    EXPECT_EQ(ExecAgentDependencies::Live::launchAgentPlistExists("ai.lumorra.x", home.path()), true);
    // A path that cannot be searched is neither.
    const fs::path file = home.path() / "file";
    { std::ofstream(file) << "x"; }
    EXPECT_EQ(ExecAgentDependencies::Live::launchAgentPlistExists("ai.lumorra.x", file), std::nullopt);
}

TEST(ExecAgentDependencies, AStoredBridgeCredentialNeedsItsBridgeIdExceptForGrok) {
    lumorra::testing::TemporaryHome home;
    BridgeCredentialSecrets store(home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path()),
                                  [](const BridgeCredentialEngine&) { return false; });
    EXPECT_EQ(ExecAgentDependencies::Live::storedBridgeCredential(BridgeCredentialEngine::kimi(), home.path()),
              BridgeCredentialRead::missing());
    store.write({"kimi-token", ""}, BridgeCredentialEngine::kimi());
    store.write({"grok-token", ""}, BridgeCredentialEngine::grok());
    store.write({"pi-token", "bridge-7"}, BridgeCredentialEngine::pi());
    EXPECT_EQ(ExecAgentDependencies::Live::storedBridgeCredential(BridgeCredentialEngine::kimi(), home.path()),
              BridgeCredentialRead::missing());
    EXPECT_EQ(ExecAgentDependencies::Live::storedBridgeCredential(BridgeCredentialEngine::grok(), home.path()),
              BridgeCredentialRead::credential({"grok-token", ""}));
    EXPECT_EQ(ExecAgentDependencies::Live::storedBridgeCredential(BridgeCredentialEngine::pi(), home.path()),
              BridgeCredentialRead::credential({"pi-token", "bridge-7"}));
}

TEST(ExecAgentDependencies, TheJobsProcessComesFromItsPrint) {
    const std::string label = "ai.lumorra.computer-harness";
    const std::string running = "gui/" + std::to_string(::getuid()) + "/" + label + " = {\n\tstate = running\n\tpid = 812\n}\n";
    const struct {
        const char* name;
        std::optional<LaunchctlPrint> print;
        LaunchdJobPid state;
    } cases[] = {
        {"no print (time-out)", std::nullopt, LaunchdJobPid::unavailable()},
        {"no such job", LaunchctlPrint{113, ""}, LaunchdJobPid::notRunning()},
        {"launchctl failed", LaunchctlPrint{1, running}, LaunchdJobPid::unavailable()},
        {"running", LaunchctlPrint{0, running}, LaunchdJobPid::pid(812)},
        {"another label's print", LaunchctlPrint{0, "gui/1/other = {\n\tpid = 812\n}\n"}, LaunchdJobPid::unavailable()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecAgentDependencies::Live::launchdJobPid(c.print, label), c.state);
    }
}

TEST(ExecAgentDependencies, AProcessExecutableIsItsRealPath) {
    EXPECT_EQ(ExecAgentDependencies::Live::processExecutablePath(0), std::nullopt);
    EXPECT_EQ(ExecAgentDependencies::Live::processExecutablePath(-1), std::nullopt);
    const auto own = ExecAgentDependencies::Live::processExecutablePath(static_cast<std::int32_t>(::getpid()));
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, fs::canonical("/proc/self/exe").string());
}

}  // namespace
}  // namespace lumorra::mackit
