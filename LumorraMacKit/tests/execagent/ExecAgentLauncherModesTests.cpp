/*
 * Checks what each launch would hand to its child process: the secrets JSON, the access level for
 * the terminal client's words, the derived tokens, the arguments and the environment. The tests
 * start no process and create no files; they call static functions and compare the results with
 * literals. The constants below supply one version folder, one harness root and one account, so
 * every expected path can be read off them. Whole maps and vectors are compared, so an extra entry
 * fails just as a missing one does.
 */
#include "LumorraMacKit/execagent/ExecAgentBrowserHost.h"
#include "LumorraMacKit/execagent/ExecAgentComputerRuntime.h"
#include "LumorraMacKit/execagent/ExecAgentHandOver.h"
#include "LumorraMacKit/execagent/ExecAgentLauncher.h"
#include "LumorraMacKit/execagent/ExecAgentTerminalClient.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

using Environment = ExecAgentLauncher::Environment;

const std::string hex64(64, 'a');
const HarnessRuntimePaths paths("/h/.lumorra/computer-harness/runtime/versions/v1", "/h/.lumorra/computer-harness");
const ExecAgentAccount account{"/home/u", "u", std::nullopt, std::nullopt};

// Turns a refused payload into JSON null, which equals none of the expected objects, so the
// comparison fails without reading an empty optional.
nlohmann::json parsed(const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? nlohmann::json::parse(bytes->begin(), bytes->end()) : nlohmann::json();
}

// The two optional secrets give way differently. A channel secret that is not 64 lower-case hex
// digits loses its key, while an access token that is too large keeps its key with an empty value.
// A token that was never given has no key at all, so a reader can tell the two apart.
TEST(ExecAgentLauncherModes, HarnessSecretsTakeTheFullestCandidateThatFits) {
    const std::string huge(8'200, 'x');
    const struct {
        const char* name;
        std::optional<std::string> access;
        std::optional<std::string> channel;
        nlohmann::json expected;
    } cases[] = {
        {"everything", "A", hex64, {{"localToken", "L"}, {"accessToken", "A"}, {"engineChannelSecret", hex64}}},
        {"no access token given", std::nullopt, hex64, {{"localToken", "L"}, {"engineChannelSecret", hex64}}},
        {"access token too large", huge, hex64, {{"localToken", "L"}, {"accessToken", ""}, {"engineChannelSecret", hex64}}},
        {"63 digits", "A", std::string(63, 'a'), {{"localToken", "L"}, {"accessToken", "A"}}},
        {"upper-case digit", "A", "A" + std::string(63, 'a'), {{"localToken", "L"}, {"accessToken", "A"}}},
        {"too large without a secret", huge, std::nullopt, {{"localToken", "L"}, {"accessToken", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsed(ExecAgentComputerRuntime::secretsPayload("L", c.access, c.channel)), c.expected);
    }
    // Compact, keys sorted.
    const auto bytes = ExecAgentComputerRuntime::secretsPayload("L", "A", std::nullopt);
    ASSERT_TRUE(bytes);
    // Compares the text itself, since the parsed comparison above would let changed spacing or key
    // order through.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), R"({"accessToken":"A","localToken":"L"})");
    // The local token is never blanked or dropped to make room: if it does not fit, there is no
    // payload.
    EXPECT_EQ(ExecAgentComputerRuntime::secretsPayload(huge, std::nullopt, hex64), std::nullopt);
    EXPECT_EQ(ExecAgentHandOver::secretsPayload(huge, std::nullopt), std::nullopt);
    EXPECT_EQ(ExecAgentHandOver::secretsPayload("\xff", std::nullopt), std::nullopt);  // no JSON text
}

// A word's role depends on its place: -h after new means help and gives unscoped, but after --cwd
// it is that option's value, so the result stays consented. Options with a missing or refused
// value end at unscoped, and one bad --permission is enough even after a good one.
TEST(ExecAgentLauncherModes, TerminalAccessFollowsTheClientsWords) {
    using A = TerminalCommandAccess;
    const struct {
        std::vector<std::string> words;
        A access;
    } cases[] = {
        {{}, A::consented},
        {{"ls"}, A::deviceScoped},
        {{"ls", "--json"}, A::deviceScoped},
        {{"network", "--help"}, A::deviceScoped},
        {{"--help"}, A::unscoped},
        {{"-h"}, A::unscoped},
        {{"new"}, A::consented},
        {{"sessions", "--json"}, A::consented},
        {{"doctor", "--json"}, A::unscoped},
        {{"--cwd"}, A::unscoped},
        {{"--cwd", "--json"}, A::unscoped},
        {{"--cwd", "/w", "--json"}, A::unscoped},
        {{"--cwd", "-h"}, A::consented},
        {{"--session", "lc-1", "new"}, A::unscoped},
        {{"new", "--session", "lc-1"}, A::unscoped},
        {{"sessions", "--session", "lc-1"}, A::consented},
        {{"--session", "s-1"}, A::unscoped},
        {{"--permission", "danger-full-access"}, A::consented},
        {{"--permission", "read-only", "--permission", "root"}, A::unscoped},
        {{"--permission", "root"}, A::unscoped},
        {{"--socket", "/tmp/s"}, A::consented},
        {{"tui"}, A::unscoped},
        {{"new", "-h"}, A::unscoped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        EXPECT_EQ(ExecAgentTerminalClient::access(c.words), c.access);
    }
}

TEST(ExecAgentLauncherModes, DerivedTokensAreLabelledCodesOfTheLocalToken) {
    // HMAC-SHA256 keyed with the token over the label, base64url without padding.
    EXPECT_EQ(ExecAgentTerminalClient::deviceMcpTokenLabel.size(), 21U);
    EXPECT_EQ(ExecAgentBrowserHost::tokenLabel.size(), 23U);
    // The 32-byte code becomes 43 characters: 256 bits at 6 per character, with the single = of
    // padding left off. Any change to a label's text changes its token.
    EXPECT_EQ(ExecAgentTerminalClient::deviceMcpToken("local-token-value"), "_m65SjaNcofzwiQREOeED1OO9c-OwxFr1Ysvbr7MHio");
    EXPECT_EQ(ExecAgentBrowserHost::token("local-token-value"), "EkGYtpx9VXTZORx2xBIAMhYhvO3vPEdvA87WYy0_Z7w");
}

TEST(ExecAgentLauncherModes, RuntimeEnvironmentAndArguments) {
    const Environment sanitized{{"HOME", "/home/u"}, {"USER", "u"}, {"LOGNAME", "u"}, {"LANG", "C"}};
    const std::string v = paths.versionDirectory;
    // The version's own bin folder leads PATH, so a program looked up by name is found there
    // before the system folders.
    const Environment expected{{"HOME", "/home/u"},
                               {"USER", "u"},
                               {"LOGNAME", "u"},
                               {"LANG", "C"},
                               {"PATH", v + "/bin:/usr/bin:/bin"},
                               {"LUMORRA_QVT_BIN", v + "/computer-harness/qvt/lib/bin.js"},
                               {"LUMORRA_QVT_NODE", v + "/bin/node"},
                               {"LUMORRA_RUNTIME_BIN", v + "/bin"},
                               {"LUMORRA_RUNTIME_NODE", v + "/bin/node"},
                               {"LUMORRA_HARNESS_PACKAGE", v + "/computer-harness"},
                               {"LUMORRA_HARNESS_ROOT", "/h/.lumorra/computer-harness"},
                               {"LUMORRA_SECRETS_FD", "3"}};
    EXPECT_EQ(ExecAgentComputerRuntime::environment(sanitized, account, paths), expected);
    // Node reads options as its own only ahead of the script, so --disable-sigusr1 has to precede
    // cli.js.
    EXPECT_EQ(ExecAgentComputerRuntime::arguments(paths),
              (std::vector<std::string>{v + "/bin/node", "--disable-sigusr1", v + "/computer-harness/dist/cli.js", "start"}));
    // The user's words follow the script in their given order, which leaves --json to the client
    // instead of node.
    EXPECT_EQ(ExecAgentTerminalClient::arguments(paths, {"new", "--json"}),
              (std::vector<std::string>{v + "/bin/node", "--disable-sigusr1", v + "/computer-harness/dist/lumorra.js", "new",
                                        "--json"}));
}

TEST(ExecAgentLauncherModes, TerminalClientGetsOnlyCleanTerminalVariables) {
    // Each variable tests one rule. TERM holds a tab and TERM_PROGRAM a delete character, so both
    // go; COLORTERM is one character over the limit that COLUMNS just meets at 256. The empty
    // NO_COLOR stays, as an empty value is allowed.
    const Environment inherited{{"HOME", "/elsewhere"},  {"PATH", "/usr/local/bin"},     {"SSH_AUTH_SOCK", "/s"},
                                {"NO_COLOR", ""},        {"TERM", "xterm\t256"},         {"COLORTERM", std::string(257, 'c')},
                                {"LINES", "40"},         {"COLUMNS", std::string(256, '9')}, {"TERM_PROGRAM", "\x7f"},
                                {"LC_ALL", "de_DE.UTF-8"}};
    const Environment expected{{"HOME", "/home/u"},
                               {"USER", "u"},
                               {"LOGNAME", "u"},
                               {"LC_ALL", "de_DE.UTF-8"},
                               {"PATH", paths.runtimeBin + ":/usr/bin:/bin"},
                               {"NO_COLOR", ""},
                               {"LINES", "40"},
                               {"COLUMNS", std::string(256, '9')},
                               {"LUMORRA_SECRETS_FD", "3"}};
    EXPECT_EQ(ExecAgentTerminalClient::environment(inherited, account, paths), expected);
}

}  // namespace
}  // namespace lumorra::mackit
