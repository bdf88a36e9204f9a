/*
 * Tests the probe that gathers local evidence from ps, lsof, files, the command-line program and
 * loopback HTTP. The first tests call its static parsers on literal text. The fixture tests run
 * the whole probe over doubles for files, processes and HTTP, whose answers are keyed by command
 * line or URL and whose logs show what was asked as well as what was concluded. The last test
 * swaps in the real file system and process runner to check that actual lsof output fits the
 * parser.
 */
#include "LumorraMacKit/tunnel/VarnicleLocalProbe.h"

#include "LumorraMacKit/tunnel/SystemTunnelProcessRunner.h"
#include "LumorraMacKit/tunnel/SystemTunnelProbeFileSystem.h"
#include "LumorraMacKit/tunnel/TunnelHTTPError.h"
#include "LumorraMacKit/tunnel/TunnelProbeFileError.h"

#include "support/TunnelProbeDoubles.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/RunUntil.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <variant>

#include <unistd.h>

namespace lumorra::mackit {
namespace {

using Process = VarnicleLocalProbe::GatewayProcess;
using Installation = VarniclePluginInstallation;

constexpr const char* kNode = "/opt/homebrew/opt/node@24/bin/node";

TEST(VarnicleLocalProbe, FindsTheGatewayProcessAndItsPort) {
    const std::string node = kNode;
    const std::string script = " /opt/homebrew/lib/node_modules/varnicle/dist/index.js gateway";
    // A gateway with a usable port beats an earlier one without, so pid 42 is chosen over 41; if
    // none has a port, the first stands. Within one command, ports out of range are skipped, so
    // --port=0 and --port=70000 give way to 18790. In the last --port row the tab keeps option and
    // number in one word, so no port is found.
    const std::pair<std::string, std::optional<Process>> cases[] = {
        {"  41 " + node + script + " --port=18789\n", Process{41, 18789, node}},
        {"41 " + node + script + " --port 18789", Process{41, 18789, node}},
        {"41 " + node + script + " --port", Process{41, std::nullopt, node}},
        {"41 " + node + script + " --port=0 --port=70000 --port 18790", Process{41, 18790, node}},
        {"41 /usr/local/bin/varnicle gateway\n42 /usr/local/bin/varnicle gateway --port=18801",
         Process{42, 18801, std::nullopt}},
        {"41 /usr/local/bin/varnicle gateway\n42 /usr/local/bin/varnicle gateway", Process{41, std::nullopt, std::nullopt}},
        {"7 /opt/homebrew/bin/varnicle-gateway gateway --port=1", Process{7, 1, std::nullopt}},
        {"7 gateway /usr/local/bin/varnicle", std::nullopt},  // the first word is the program
        {"7 /usr/local/bin/varnicle status --port=1", std::nullopt},
        {"7 /usr/local/bin/varnicle", std::nullopt},
        {"x /usr/local/bin/varnicle gateway --port=1", std::nullopt},
        {"7 /bin/sh /usr/lib/varnicle/run gateway --port=1", std::nullopt},
        {"7\t/usr/local/bin/varnicle gateway --port=1", std::nullopt},  // a tab does not split
        {"7 /usr/local/bin/varnicle gateway --port\t18789", Process{7, std::nullopt, std::nullopt}},
        {"", std::nullopt},
    };
    for (const auto& [list, expected] : cases) EXPECT_EQ(VarnicleLocalProbe::parseGatewayProcess(list), expected) << list;
}

TEST(VarnicleLocalProbe, GatewayCommandsAndNodePaths) {
    using Words = std::vector<std::string>;
    // The program, or the script after node or nodejs, must be named exactly varnicle in these
    // rows, so varnicle2 and varnicle.js are refused. An empty word list has to give false without
    // reading a first word.
    EXPECT_TRUE(VarnicleLocalProbe::isVarnicleGatewayCommand(Words{"/usr/local/bin/varnicle", "gateway"}));
    EXPECT_TRUE(VarnicleLocalProbe::isVarnicleGatewayCommand(Words{"nodejs", "/x/varnicle", "gateway"}));
    EXPECT_FALSE(VarnicleLocalProbe::isVarnicleGatewayCommand(Words{"node", "/x/varnicle.js", "gateway"}));
    EXPECT_FALSE(VarnicleLocalProbe::isVarnicleGatewayCommand(Words{"node", "gateway"}));
    EXPECT_FALSE(VarnicleLocalProbe::isVarnicleGatewayCommand(Words{"/usr/bin/varnicle2", "gateway"}));
    EXPECT_FALSE(VarnicleLocalProbe::isVarnicleGatewayCommand(Words{}));
    EXPECT_EQ(VarnicleLocalProbe::nodePath(Words{kNode, "x"}), kNode);
    EXPECT_EQ(VarnicleLocalProbe::nodePath(Words{"/usr/local/bin/varnicle", "gateway"}), std::nullopt);
    EXPECT_EQ(VarnicleLocalProbe::nodePath(Words{}), std::nullopt);
}

TEST(VarnicleLocalProbe, RecognisesOnlyThisUsersBundledPluginInstall) {
    // The leading space lets this text be joined straight onto each program path below.
    const std::string install = " plugins install npm-pack:/Applications/Lumorra.app/Contents/Resources/varnicle-plugin/";
    // The whole line has to fit: a plain decimal user id, varnicle alone or directly after node,
    // the npm-pack path inside the app, one of the two bundled tarball names, and --force as the
    // last word. An option between node and the script breaks the match, and so does anything
    // after --force.
    const std::pair<std::string, bool> cases[] = {
        {"501 /usr/local/bin/varnicle" + install + "dorvane-api1.tgz --force", true},
        {"   501 /opt/homebrew/bin/node /opt/homebrew/bin/varnicle" + install + "dorvane-2026.7.tgz --force", true},
        {"501 node /x/varnicle/dist/index.js" + install + "dorvane-2026.7.tgz --force", true},
        {"501 /x/varnicle.mjs" + install + "dorvane-api1.tgz --force", true},
        {"502 /usr/local/bin/varnicle" + install + "dorvane-api1.tgz --force", false},
        {"501 /usr/local/bin/varnicle" + install + "dorvane-api1.tgz", false},
        {"501 /usr/local/bin/varnicle" + install + "dorvane-api1.tgz --force --verbose", false},
        {"501 /usr/local/bin/varnicle" + install + "dorvane-2026.6.tgz --force", false},
        {"501 node --inspect /x/varnicle" + install + "dorvane-api1.tgz --force", false},
        {"501 /bin/sh /x/varnicle" + install + "dorvane-api1.tgz --force", false},
        {"501 /usr/local/bin/varnicle plugins install /tmp/varnicle-plugin/dorvane-api1.tgz --force", false},
        {"+501 /usr/local/bin/varnicle" + install + "dorvane-api1.tgz --force", false},
        {"501", false},
    };
    for (const auto& [line, expected] : cases) {
        // The line under test comes after another user's process and a blank line, so the scan
        // must go on past lines that do not match.
        EXPECT_EQ(VarnicleLocalProbe::isDorvaneInstallRunning("0 /sbin/launchd\n\n" + line + "\n", 501), expected)
            << line;
    }
}

TEST(VarnicleLocalProbe, ReadsThePluginListing) {
    // Missing means a well-formed listing without dorvane; unknown means the listing does not have
    // the expected form. One incomplete entry is enough for unknown, even beside a good dorvane
    // entry, and so are duplicate keys or text before the JSON. An empty error string counts as no
    // error, and the status loading is neither installed nor unavailable.
    const std::pair<const char*, Installation> cases[] = {
        {R"({"plugins":[]})", Installation::missing},
        {R"({"plugins":[{"id":"other","enabled":true,"status":"loaded"}]})", Installation::missing},
        {R"({"plugins":[{"id":"dorvane","enabled":true,"status":"loaded"}]})", Installation::installed},
        {R"({"plugins":[{"id":"dorvane","enabled":true,"status":"loaded","error":null,"x":1}]})", Installation::installed},
        {R"({"plugins":[{"id":"dorvane","enabled":true,"status":"loaded","error":"boom"}]})", Installation::unavailable},
        {R"({"plugins":[{"id":"dorvane","enabled":true,"status":"loaded","error":""}]})", Installation::installed},
        {R"({"plugins":[{"id":"dorvane","enabled":true,"status":"loading"}]})", Installation::unknown},
        {R"({"plugins":[{"id":"dorvane","enabled":false,"status":"loaded"}]})", Installation::unavailable},
        {R"({"plugins":[{"id":"dorvane","enabled":true,"status":"disabled"}]})", Installation::unavailable},
        {R"({"plugins":[{"id":"dorvane","status":"error"}]})", Installation::unknown},
        {R"({"plugins":[{"id":"dorvane","enabled":true,"status":"loaded"},{"id":"dorvane"}]})", Installation::unknown},
        {R"({"plugins":[{"id":"dorvane","enabled":"yes","status":"loaded"}]})", Installation::unknown},
        {R"({"plugins":[{"enabled":true}]})", Installation::unknown},
        {R"({"plugins":{}})", Installation::unknown},
        {R"({"plugins":[],"plugins":[]})", Installation::unknown},
        {R"(warning {"plugins":[]})", Installation::unknown},
        {R"({})", Installation::unknown},
    };
    for (const auto& [listing, expected] : cases) {
        EXPECT_EQ(VarnicleLocalProbe::parsePluginInstallation(listing), expected) << listing;
    }
}

}  // namespace
}  // namespace lumorra::mackit

// The probe over doubles of its three seams.
namespace lumorra::mackit {
namespace {

using testing::FakeFileSystem;
using testing::FakeHTTP;
using testing::FakeRunner;
using testing::kUid;
const std::string kHome = FakeFileSystem::kHome;
const std::string kConfigPath = kHome + "/.varnicle/varnicle.json";
const std::string kCLI = "/usr/local/bin/varnicle";

const std::string kGatewayPs = "/bin/ps -ax -o pid= -o command=";
// The doubled w keeps ps from cutting long lines. The install check needs that, because it looks
// for --force at the very end of the command.
const std::string kInstallPs = "/bin/ps -axww -o uid= -o command=";
// The p, u and n fields requested with -F are the ones parseLsofListeners reads, and -nP keeps
// addresses and ports numeric so that they can be compared. The text must equal the probe's
// command exactly, or the fake runner has no answer for it.
std::string lsof(int port) {
    return std::string(VarnicleLocalProbe::kLsofProgram) + " -nP -iTCP:" + std::to_string(port) + " -sTCP:LISTEN -F pun";
}
std::string health(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/health"; }
std::string agents(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/api/agents"; }
const std::string kOkBody = R"({"ok":true})";
// No ports are named here, so tests using this configuration work with 18789 for the gateway and
// 18790 for the plugin.
const std::string kRelay = R"({"channels":{"dorvane":{"relay":{"enabled":true,"token":"t"}}}})";

// The doubles live for the whole test while each probe() call builds a new probe over them.
// Answers, files and logs therefore carry over from one table row to the next, and a row has to
// clear or overwrite whatever it depends on.
struct VarnicleProbeFixture : ::testing::Test {
    VarnicleLocalEvidence probe() {
        // The clock is fixed at 7 seconds so that checkedAt can be compared exactly. The selected
        // path is read through the callback when the probe asks for it, so a test may change it
        // between calls.
        VarnicleLocalProbe probe(files, runner, http, environment, VarnicleLocalProbe::defaultExecutableSearchPaths(kHome),
                                 [this] { return selected; }, [] { return core::WallPoint{std::chrono::seconds(7)}; });
        lumorra::testing::TestTask<VarnicleLocalEvidence> task(io.get_executor(), probe.probe());
        // The loop runs until the task is done because the local probe object has to outlive the
        // work started on it.
        lumorra::testing::runUntil(io, [&] { return task.done(); });
        return task.value();
    }
    // The script names /bin/sh, not env node, so the program is started directly and no Node
    // versions are looked up.
    void installCLI(const std::string& path = kCLI) { files->file(path, "#!/bin/sh\n", 0755); }

    boost::asio::io_context io;
    std::shared_ptr<FakeFileSystem> files = std::make_shared<FakeFileSystem>();
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::shared_ptr<FakeHTTP> http = std::make_shared<FakeHTTP>();
    std::map<std::string, std::string> environment;
    std::optional<std::string> selected;
};

TEST_F(VarnicleProbeFixture, GatewayPortComesFromTheProcessThenTheEnvironmentThenTheConfiguration) {
    struct Case {
        const char* name;
        bool gatewayRunning;
        std::optional<std::string> variable;
        std::string config;
        int gatewayPort;
        int pluginPort;
    };
    const std::string configured = R"({"gateway":{"port":18800},"channels":{"dorvane":{"wsPort":18810}}})";
    // Each row takes away the strongest source of the one before it. With all three present the
    // process gives 18801, then the variable gives 19000. The value abc is not a port and is
    // passed over, which leads to the configured 18800. The plugin port follows only wsPort, or
    // 18790 without it.
    const Case cases[] = {
        {"process", true, "19000", configured, 18801, 18810},
        {"environment", false, "19000", configured, 19000, 18810},
        {"letters", false, "abc", configured, 18800, 18810},
        {"nothing", false, std::nullopt, "{}", 18789, 18790},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files->file(kConfigPath, c.config);
        // Without this the gateway process of the first row would be found again in the later
        // ones.
        runner->answers.clear();
        if (c.gatewayRunning) runner->answer(kGatewayPs, "  41 /usr/local/bin/varnicle gateway --port 18801\n");
        environment.clear();
        if (c.variable) environment["VARNICLE_GATEWAY_PORT"] = *c.variable;
        const VarnicleLocalEvidence evidence = probe();
        EXPECT_EQ(evidence.gatewayPort, c.gatewayPort);
        EXPECT_EQ(evidence.pluginPort, c.pluginPort);
        EXPECT_EQ(evidence.gatewayProcessPID, c.gatewayRunning ? std::optional<std::int64_t>(41) : std::nullopt);
        EXPECT_EQ(evidence.checkedAt, core::WallPoint{std::chrono::seconds(7)});
    }
}

TEST_F(VarnicleProbeFixture, EqualPortsAskOneListenerAndTheChannelOnlyForARelay) {
    installCLI();
    // Both ports are 18800, so one lsof run serves for both and its listener is reported as the
    // gateway's alone. With no plugin listener, the channel is asked only when a relay is
    // configured, which is what the second pass adds.
    for (const bool relay : {false, true}) {
        SCOPED_TRACE(relay);
        const std::string dorvane = relay ? R"("relay":{"enabled":true,"token":"t"},)" : "";
        files->file(kConfigPath, R"({"gateway":{"port":18800},"channels":{"dorvane":{)" + dorvane + R"("wsPort":18800}}})");
        // Both logs are emptied so that the counts below belong to this pass alone.
        runner->commands.clear();
        http->requests.clear();
        runner->answer(lsof(18800), "p9\nu501\nn127.0.0.1:18800\n");
        const VarnicleLocalEvidence evidence = probe();
        EXPECT_EQ(runner->count(lsof(18800)), 1u);
        EXPECT_TRUE(evidence.gatewayListener);
        EXPECT_FALSE(evidence.pluginListener);
        EXPECT_EQ(std::holds_alternative<TunnelProbe::Skipped>(evidence.channel), !relay);
        EXPECT_EQ(std::count_if(http->requests.begin(), http->requests.end(),
                                [](const FakeHTTP::Request& r) { return r.url == health(18800); }),
                  relay ? 2 : 1);  // the gateway's own health, then the channel's
    }
}

TEST_F(VarnicleProbeFixture, ConfigurationFileChecks) {
    installCLI();
    // With a listener on the plugin port the channel is asked even without a configured relay.
    // That keeps it answering in each row, including those whose configuration cannot be read.
    runner->answer(lsof(18790), "p9\nu501\nn127.0.0.1:18790\n");
    http->answer(health(18790), 200, kOkBody);
    // Two bytes of JSON and 65,534 spaces make exactly 65,536. Trailing spaces keep the text
    // valid, so the row with one more byte can fail only on its size.
    const std::string exact = "{}" + std::string(65'534, ' ');
    using Check = std::function<void(FakeFileSystem::Entry&)>;
    struct Case {
        const char* name;
        std::string text;
        Check change;
        std::string state;  // missing, unreadable, valid
    };
    // Any access for group or others is refused: 0610 gives the group no more than the execute bit
    // and still fails. A link is refused for being a link, although the text behind it is good.
    const Case cases[] = {
        {"absent", "", nullptr, "missing"},
        {"0644", "{}", [](auto& e) { e.info.permissions = 0644; }, "unreadable"},
        {"0610", "{}", [](auto& e) { e.info.permissions = 0610; }, "unreadable"},
        {"owned by root", "{}", [](auto& e) { e.info.ownerID = 0; }, "unreadable"},
        {"65,537 bytes", exact + " ", nullptr, "unreadable"},
        {"a link to a good file", "{}", [](auto& e) { e.info.isSymbolicLink = true; e.info.isRegularFile = false; },
         "unreadable"},
        {"a folder", "{}", [](auto& e) { e.info.isRegularFile = false; }, "unreadable"},
        {"read fails", "{}", [](auto& e) { e.readFails = true; }, "unreadable"},
        {"not JSON", "{", nullptr, "unreadable"},
        {"exactly 65,536 bytes", exact, nullptr, "valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry is removed first so that flags set by an earlier row do not carry over.
        files->entries.erase(kConfigPath);
        if (c.state != "missing") files->file(kConfigPath, c.text);
        // This has to come after file(), because indexing entries would create an absent one. The
        // absent row has no change and so stays absent.
        if (c.change) c.change(files->entries[kConfigPath]);
        runner->commands.clear();
        const VarnicleLocalEvidence evidence = probe();
        const std::string state = std::holds_alternative<VarnicleConfig::Valid>(evidence.config)     ? "valid"
                                  : std::holds_alternative<VarnicleConfig::Missing>(evidence.config) ? "missing"
                                                                                                     : "unreadable";
        EXPECT_EQ(state, c.state);
        // An unreadable configuration gives an unknown installation without asking ps or the CLI, even
        // with the channel answering.
        EXPECT_TRUE(std::holds_alternative<TunnelProbe::Ok>(evidence.channel));
        EXPECT_EQ(evidence.pluginInstallation, VarniclePluginInstallation::unknown);
        // The count tells two kinds of unknown apart. An unreadable configuration stops before ps,
        // while the other rows do run ps but get no answer from the fake runner.
        EXPECT_EQ(runner->count(kInstallPs), c.state == "unreadable" ? 0u : 1u);
    }
}

TEST_F(VarnicleProbeFixture, WithoutTheCLIOnlyTheMachineIsReported) {
    // Relay, gateway process and both listeners are all in place, so the skipped channel and RPC
    // checks below can only come from the missing command-line program.
    files->file(kConfigPath, kRelay);
    runner->answer(kGatewayPs, "41 /usr/local/bin/varnicle gateway --port=18789\n");
    runner->answer(lsof(18789), "p41\nu501\nn127.0.0.1:18789\n");
    runner->answer(lsof(18790), "p42\nu501\nn127.0.0.1:18790\n");
    const VarnicleLocalEvidence evidence = probe();
    EXPECT_EQ(evidence.executablePath, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<VarnicleConfig::Valid>(evidence.config));
    EXPECT_EQ(evidence.gatewayProcessPID, 41);
    EXPECT_EQ(evidence.gatewayListener, (TunnelListenerEvidence{41, true, false}));
    EXPECT_EQ(evidence.pluginListener, (TunnelListenerEvidence{42, true, false}));
    EXPECT_TRUE(std::holds_alternative<TunnelProbe::Skipped>(evidence.gatewayRPC));
    EXPECT_TRUE(std::holds_alternative<TunnelProbe::Skipped>(evidence.channel));
    EXPECT_EQ(evidence.gatewayVersion, std::nullopt);
    EXPECT_EQ(evidence.pluginInstallation, VarniclePluginInstallation::unknown);
    EXPECT_TRUE(http->requests.empty());
    // Exactly three commands run, each with a limit of 5: ps, then lsof for the gateway port, then
    // lsof for the plugin port.
    EXPECT_EQ(runner->limits, std::vector<double>(3, 5));
    EXPECT_EQ(runner->commands, (std::vector<std::string>{kGatewayPs, lsof(18789), lsof(18790)}));
}

TEST_F(VarnicleProbeFixture, TheChosenCLIWinsWhenItResolves) {
    installCLI(kHome + "/.local/bin/varnicle");
    files->file("/opt/mine/varnicle", "#!/bin/sh\n", 0755);
    // A chosen path that does not exist is no error; the search paths are tried instead and find
    // the program under the home folder. Once the chosen file exists, it wins over that one.
    selected = "/opt/missing/varnicle";
    EXPECT_EQ(probe().executablePath, kHome + "/.local/bin/varnicle");
    selected = "/opt/mine/varnicle";
    EXPECT_EQ(probe().executablePath, "/opt/mine/varnicle");
}

TEST_F(VarnicleProbeFixture, HealthDecidesTheRPCOutcomeBeforeAnyRPCRequest) {
    installCLI();
    using Answer = std::variant<int, TunnelHTTPErrorKind>;  // a status with {"ok":false}, or an error
    struct Case {
        const char* name;
        std::optional<std::string> healthBody;  // 200 with this body
        Answer healthAnswer;
        Answer agentsAnswer;
        TunnelProbeOutcome expected;
        bool agentsAsked;
    };
    using K = TunnelHTTPErrorKind;
    // Only a boolean ok of true or a timeout from the health address settles the outcome alone.
    // The first row gives the agents address a 500 to show that it is not consulted. In the other
    // rows its answer decides: 401 is a refusal carrying that status, 200 is good, and a reply
    // that is too large counts as unreachable.
    const Case cases[] = {
        {"ok", kOkBody, 200, 500, TunnelProbe::Ok{}, false},
        {"ok not a boolean", R"({"ok":"true"})", 200, 200, TunnelProbe::Ok{}, true},
        {"health 503, agents 401", std::nullopt, 503, 401, TunnelProbe::Refused{401}, true},
        {"health timed out", std::nullopt, K::timedOut, 200, TunnelProbe::TimedOut{}, false},
        {"health invalid, agents ok", std::nullopt, K::invalidResponse, 200, TunnelProbe::Ok{}, true},
        {"nothing listens", std::nullopt, K::unreachable, K::unreachable, TunnelProbe::Unreachable{}, true},
        {"agents too large", std::nullopt, K::unreachable, K::tooLarge, TunnelProbe::Unreachable{}, true},
        {"agents timed out", std::nullopt, K::unreachable, K::timedOut, TunnelProbe::TimedOut{}, true},
    };
    // The body is used only when the answer is a status; an error kind makes the request itself
    // fail.
    const auto set = [this](const std::string& url, const Answer& answer, std::string_view body) {
        if (const int* status = std::get_if<int>(&answer)) http->answer(url, *status, body);
        else http->fail(url, std::get<TunnelHTTPErrorKind>(answer));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers are overwritten in each row, but the request log would grow, and asked() would
        // then find requests of earlier rows.
        http->requests.clear();
        set(health(18789), c.healthAnswer, c.healthBody.value_or(R"({"ok":false})"));
        set(agents(18789), c.agentsAnswer, "");
        EXPECT_EQ(probe().gatewayRPC, c.expected);
        EXPECT_EQ(http->asked(agents(18789)), c.agentsAsked);
    }
}

TEST_F(VarnicleProbeFixture, ChannelOutcomes) {
    installCLI();
    files->file(kConfigPath, kRelay);
    using K = TunnelHTTPErrorKind;
    // The channel has no second address to fall back on. A 200 whose body does not say ok is a
    // refusal with status 200, and an invalid response ends as unreachable, whereas the gateway
    // check goes on to the agents address.
    const std::pair<std::variant<std::string, K>, TunnelProbeOutcome> cases[] = {
        {kOkBody, TunnelProbe::Ok{}},
        {std::string(R"({"ok":false})"), TunnelProbe::Refused{200}},
        {std::string("not json"), TunnelProbe::Refused{200}},
        {K::timedOut, TunnelProbe::TimedOut{}},
        {K::invalidResponse, TunnelProbe::Unreachable{}},
        {K::unreachable, TunnelProbe::Unreachable{}},
    };
    for (const auto& [answer, expected] : cases) {
        if (const auto* body = std::get_if<std::string>(&answer)) http->answer(health(18790), 200, *body);
        else http->fail(health(18790), std::get<K>(answer));
        EXPECT_EQ(probe().channel, expected);
    }
}

TEST_F(VarnicleProbeFixture, TheGatewayTokenGoesOnlyToAListenerOfOurs) {
    installCLI();
    files->file(kConfigPath, R"({"gateway":{"auth":{"token":"gw-secret"}}})");
    // The failing health answer forces the probe on to the agents address, the one request here
    // that may carry the token.
    http->answer(health(18789), 503);
    http->answer(agents(18789), 200);
    // Each listener on the port must be known to belong to user 501. In the fourth row our own
    // process shares the port with one of root, and that is enough to hold the token back. Only
    // the token is held back: the request is still sent, so the outcome stays Ok in each row.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"p41\nu501\nn127.0.0.1:18789\n", "gw-secret"},
        {"p41\nu502\nn127.0.0.1:18789\n", std::nullopt},
        {"p41\nn127.0.0.1:18789\n", std::nullopt},  // owner unknown
        {"p41\nu501\nn127.0.0.1:18789\np42\nu0\nn127.0.0.1:18789\n", std::nullopt},
        {std::nullopt, std::nullopt},  // lsof finds nothing
    };
    for (const auto& [listeners, bearer] : cases) {
        SCOPED_TRACE(listeners.value_or("none"));
        // The last row needs lsof to have no answer, so the answer of the row before must go.
        runner->answers.erase(lsof(18789));
        if (listeners) runner->answer(lsof(18789), *listeners);
        http->requests.clear();
        EXPECT_TRUE(std::holds_alternative<TunnelProbe::Ok>(probe().gatewayRPC));
        // No relay is configured and nothing listens on the plugin port, so no channel request
        // joins the two for the gateway.
        ASSERT_EQ(http->requests.size(), 2u);
        EXPECT_EQ(http->requests[0].bearerToken, std::nullopt);  // health never carries it
        EXPECT_EQ(http->requests[1].url, agents(18789));
        EXPECT_EQ(http->requests[1].bearerToken, bearer);
        EXPECT_EQ(http->requests[1].timeoutSeconds, 5);
    }
}

TEST_F(VarnicleProbeFixture, ListenerAddressesAndOwners) {
    const std::pair<std::string, TunnelListenerEvidence> cases[] = {
        {"p41\nu501\nn*:18789\n", {41, true, true}},
        {"p41\nu501\nn127.0.0.1:18789\n", {41, true, false}},
        {"p41\nu501\nn[::1]:18789\n", {41, true, false}},
        {"p41\nu501\nn[::1]:18789\nn192.168.1.4:18789\n", {41, true, true}},
        {"p41\nu502\nn127.0.0.1:18789\n", {41, false, false}},
    };
    for (const auto& [output, expected] : cases) {
        runner->answer(lsof(18789), output);
        EXPECT_EQ(probe().gatewayListener, expected) << output;
    }
    // With exit status 1 the output is not used, although the same text was accepted with status 0
    // above.
    runner->answer(lsof(18789), "p41\nu501\nn127.0.0.1:18789\n", 1);
    EXPECT_EQ(probe().gatewayListener, std::nullopt);
}

TEST_F(VarnicleProbeFixture, PluginInstallation) {
    installCLI();
    const std::string listing = kCLI + " plugins list --json";
    const std::string installed = R"({"plugins":[{"id":"dorvane","enabled":true,"status":"loaded"}]})";
    const std::string installing = "501 /usr/local/bin/varnicle plugins install "
                                   "npm-pack:/Applications/Lumorra.app/Contents/Resources/varnicle-plugin/"
                                   "dorvane-api1.tgz --force\n";
    struct Case {
        const char* name;
        std::string config;
        bool channelOk;
        std::optional<std::string> processes;  // the install ps run's output; none fails it
        std::optional<std::pair<std::string, int>> listed;
        VarniclePluginInstallation expected;
        std::size_t runs;  // of the install ps and the listing together
    };
    // The runs column shows where the probe stops. A configured relay with an answering channel
    // proves the plugin is installed without any command. Otherwise ps comes first, and a running
    // install or a failed ps ends the check after that single run. Only a successful ps without an
    // install leads to the listing, and a listing that fails gives unknown even if its text is
    // good.
    const Case cases[] = {
        {"relay and channel ok", kRelay, true, "", std::pair{installed, 0}, VarniclePluginInstallation::installed, 0},
        {"relay, channel down", kRelay, false, "", std::pair{R"({"plugins":[]})", 0}, VarniclePluginInstallation::missing, 2},
        {"being installed", "{}", false, installing, std::pair{installed, 0}, VarniclePluginInstallation::installing, 1},
        {"listed", "{}", false, "", std::pair{installed, 0}, VarniclePluginInstallation::installed, 2},
        {"listing fails", "{}", false, "", std::pair{installed, 1}, VarniclePluginInstallation::unknown, 2},
        {"ps fails", "{}", false, std::nullopt, std::pair{installed, 0}, VarniclePluginInstallation::unknown, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files->file(kConfigPath, c.config);
        if (c.channelOk) http->answer(health(18790), 200, kOkBody);
        else http->answers.erase(health(18790));
        // An unset processes value has to leave ps without any answer, which differs from the
        // empty output of a successful run.
        runner->answers.erase(kInstallPs);
        if (c.processes) runner->answer(kInstallPs, *c.processes);
        // This unwraps listed without a check, so each row must set it, even where the listing is
        // never asked for.
        runner->answer(listing, c.listed->first, c.listed->second);
        runner->commands.clear();
        EXPECT_EQ(probe().pluginInstallation, c.expected);
        EXPECT_EQ(runner->count(kInstallPs) + runner->count(listing), c.runs);
    }
}

TEST_F(VarnicleProbeFixture, VersionIsReadFromEitherStreamWhateverTheStatus) {
    installCLI();
    // The second row exits with 1 and writes its version to standard error only, and the version
    // still counts.
    const std::pair<TunnelProcessOutput, std::optional<std::string>> cases[] = {
        {{0, "varnicle 2026.7.1\n", ""}, "2026.7.1"},
        {{1, "", "varnicle 2026.7.2\n"}, "2026.7.2"},
        {{0, "no version here", ""}, std::nullopt},
    };
    for (const auto& [output, expected] : cases) {
        runner->answers[kCLI + " --version"] = output;
        EXPECT_EQ(probe().gatewayVersion, expected) << output.standardOutput << output.standardError;
    }
    // With no answer at all there is no output to read from either stream.
    runner->answers.erase(kCLI + " --version");
    EXPECT_EQ(probe().gatewayVersion, std::nullopt);
}

TEST_F(VarnicleProbeFixture, AnEnvNodeScriptRunsThroughASupportedNode) {
    const std::string envNode = "#!/usr/bin/env node\n";
    const std::string preferred = VarnicleHostNode::defaultCandidates()[0];
    const std::string other = VarnicleHostNode::defaultCandidates()[6];
    files->file(kCLI, envNode + "require('x')\n", 0755);
    files->file(preferred, "", 0755);
    files->file(other, "", 0755);
    // The running gateway names the preferred node, which is what puts that path ahead of the
    // candidates.
    runner->answer(kGatewayPs, "41 " + preferred + " " + kCLI + " gateway\n");
    // Refused because 22.1.0 is below 22.22.3, so the search has to move on to the other path. The
    // space and newline around 24.15.0 in the next answer must not matter.
    runner->answer(preferred + " -p process.versions.node", "22.1.0\n");  // too old
    runner->answer(other + " -p process.versions.node", " 24.15.0\n");
    runner->answer(other + " " + kCLI + " --version", "2026.7.1");
    // An empty but successful ps says that no install is running. Without this answer the plugin
    // check would stop at unknown, and the program would be started once instead of twice.
    runner->answer(kInstallPs, "");
    EXPECT_EQ(probe().gatewayVersion, "2026.7.1");
    // Preferred and also a candidate: asked twice for each of the two CLI starts, afresh.
    EXPECT_EQ(runner->count(preferred + " -p"), 4u);
    EXPECT_EQ(runner->count(other + " -p"), 2u);
    EXPECT_EQ(runner->count(other + " " + kCLI + " plugins list --json"), 1u);

    // Past 256 bytes the first line is not read: the CLI starts directly.
    files->file(kCLI, envNode + std::string(256, '#'), 0755);
    runner->commands.clear();
    runner->answer(kCLI + " --version", "2026.7.3");
    // Only the direct command answers 2026.7.3; starting through the other node would have given
    // 2026.7.1.
    EXPECT_EQ(probe().gatewayVersion, "2026.7.3");
    // Here count is given only the beginning of a command, so the second term covers version
    // queries as well as program starts through the other node.
    EXPECT_EQ(runner->count(preferred + " -p") + runner->count(other), 0u);
}

TEST(VarnicleLocalProbeSystem, FindsOurOwnLoopbackListenerWithTheRealPrograms) {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor listens as soon as it is constructed
    // and has to stay alive until the probe has finished.
    boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const int port = listener.local_endpoint().port();
    lumorra::testing::TemporaryHome home;
    const std::uint32_t uid = ::getuid();
    // The temporary home holds no configuration and the list of search paths is empty, so no
    // program is found and the HTTP double is not asked. The port reaches the probe through the
    // environment variable, which a gateway process running on the machine with its own port would
    // override.
    VarnicleLocalProbe probe(std::make_shared<SystemTunnelProbeFileSystem>(home.path().string(), uid),
                             std::make_shared<SystemTunnelProcessRunner>(1 << 20), std::make_shared<FakeHTTP>(),
                             {{"VARNICLE_GATEWAY_PORT", std::to_string(port)}}, {}, [] { return std::nullopt; },
                             [] { return core::WallPoint{}; });
    lumorra::testing::TestTask<VarnicleLocalEvidence> task(io.get_executor(), probe.probe());
    lumorra::testing::runUntil(io, [&] { return task.done(); });
    const VarnicleLocalEvidence evidence = task.value();
    EXPECT_EQ(evidence.gatewayPort, port);
    // The real lsof has to report this test process as the listener, owned by the current user and
    // bound to loopback only.
    EXPECT_EQ(evidence.gatewayListener, (TunnelListenerEvidence{::getpid(), true, false}));
}

}  // namespace
}  // namespace lumorra::mackit
