#include "LumorraMacKit/engines/AgentEngine.h"
#include "LumorraMacKit/execagent/ExecAgentBridgeJob.h"
#include "LumorraMacKit/execagent/ExecAgentDependencies.h"
#include "LumorraMacKit/execagent/ExecAgentLauncher.h"
#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace lumorra::mackit {
namespace {

using Environment = ExecAgentLauncher::Environment;
using Gate = ExecAgentBridgeJob::E2ESealGateJob;
using nlohmann::json;

const std::string e2eKey(64, 'e');
const std::string channelKey(64, 'c');
const std::string thisComputer = "computer-" + std::string(64, 'a');
const std::string otherComputer = "computer-" + std::string(64, 'b');

BridgeExecAgent claude() { return BridgeExecAgent::supervisor(credentialEngine(AgentEngine::claude)); }
BridgeExecAgent codex() { return BridgeExecAgent::supervisor(BridgeCredentialEngine::codex()); }
BridgeExecAgent cursor() { return BridgeExecAgent::supervisor(credentialEngine(AgentEngine::cursor)); }

std::string text(const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : "(none)";
}

// A relay token whose payload names `device` as its target.
std::string tokenFor(const std::string& device) {
    const std::string payload = json{{"targetDeviceId", device}}.dump();
    return "lpt." + core::base64UrlEncode(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())) +
           ".sig";
}

std::string printOf(const std::string& label, const std::vector<std::string>& arguments, std::optional<int> pid) {
    std::string out = "gui/" + std::to_string(::getuid()) + "/" + label + " = {\n\targuments = {\n";
    for (const std::string& word : arguments) out += "\t\t" + word + "\n";
    out += "\t}\n";
    if (pid) out += "\tpid = " + std::to_string(*pid) + "\n";
    return out + "}\n";
}

std::vector<std::uint8_t> plistOf(const std::vector<std::string>& arguments) {
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>ProgramArguments</key><array>)";
    for (const std::string& word : arguments) xml += "<string>" + word + "</string>";
    xml += "</array></dict></plist>";
    return {xml.begin(), xml.end()};
}

struct Handover {
    std::string launch;
    std::string executable;
    std::vector<std::string> arguments;
    Environment environment;
    std::string secrets;
};

// Doubles through which every agent reaches the hand-over, each launchd job unknown (113) and no job file
// present: a clean gate.
struct BridgeFixture {
    testing::TemporaryHome home;
    testing::ManualClock clock;
    std::optional<Handover> handover;
    std::vector<std::string> logged;
    std::vector<double> slept;
    std::map<std::string, LaunchctlPrint> prints;
    ExecAgentDependencies deps;
    ExecAgentAccount account{"/home/u", "u", std::nullopt, "/bin/zsh"};
    BridgeRuntimeLaunch supervisorRuntime{"/v/7/bin/node", "/v/7/desktop-bridge/dist/main.js", std::nullopt,
                                          std::filesystem::path("/v/7")};
    BridgeRuntimeLaunch engineRuntime{"/app/R/bin/node", "/app/R/cc-bridge/dist/cli.js", std::filesystem::path("/app/R/bin"),
                                      std::nullopt};
    BridgeCredential credential{tokenFor(thisComputer), "bridge-1"};
    AppMintedSecretRead e2e = AppMintedSecretRead::secret(e2eKey);

    BridgeFixture() {
        deps.processIdentifier = [] { return 42; };
        deps.launchdJobPid = [](const std::string&) { return LaunchdJobPid::pid(42); };
        deps.resolveBridgeRuntime = [this](const BridgeExecAgent& agent, const std::filesystem::path&) {
            return std::optional(agent.isSupervisor() ? supervisorRuntime : engineRuntime);
        };
        deps.bridgeCredential = [this](const BridgeCredentialEngine&, const std::filesystem::path&) {
            return BridgeCredentialRead::credential(credential);
        };
        deps.thisComputerDeviceId = [] { return std::optional(thisComputer); };
        deps.e2eStorageSecret = [this](const std::filesystem::path&) { return e2e; };
        deps.uptime = [this] { return std::chrono::duration<double>(clock.uptime().time_since_epoch()).count(); };
        deps.sleep = [this](double seconds) {
            slept.push_back(seconds);
            clock.advance(std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(seconds)));
        };
        deps.log = [this](const std::string& line) { logged.push_back(line); };
        deps.engineChannelSecret = [](const std::filesystem::path&) { return std::optional(channelKey); };
        deps.launchctlPrint = [this](const std::string& label) {
            const auto found = prints.find(label);
            return std::optional(found != prints.end() ? found->second : LaunchctlPrint{113, ""});
        };
        deps.bridgeLaunchAgentPlist = [](const BridgeExecAgent&, const std::filesystem::path&) { return LaunchAgentPlistRead::absent(); };
        deps.launchAgentPlistExists = [](const std::string&, const std::filesystem::path&) { return std::optional(false); };
        deps.processExecutablePath = [](std::int32_t) { return std::optional<std::string>(); };
        deps.machineFingerprint = [](const std::filesystem::path&) { return std::optional(std::string(64, 'f')); };
        deps.grokEgressProxy = [](const std::filesystem::path&, bool, const ExecAgentDependencies::Log&) {
            return GrokEgressProxyResolution::none();
        };
        deps.exec = [this](std::string_view launch, const std::string& executable,
                           const std::vector<std::string>& arguments, const Environment& environment,
                           std::span<const std::uint8_t> secrets) {
            handover = Handover{std::string(launch), executable, arguments, environment,
                                std::string(secrets.begin(), secrets.end())};
            return ExecAgentFailure{"exec", 71};
        };
    }

    ExecAgentFailure launch(const BridgeExecAgent& agent, const Environment& inherited = {{"LANG", "C"}}) {
        return ExecAgentBridgeJob::launch(agent, home.path(), account, inherited, deps);
    }
    json secrets() const { return handover ? json::parse(handover->secrets) : json(); }
};

TEST(ExecAgentLauncherBridge, APerEngineBridgeHandsOverItsCommandEnvironmentAndSecrets) {
    BridgeFixture f;
    const Environment inherited{{"LANG", "C"},
                                {"PATH", "/inherited/bin"},
                                {"SSH_AUTH_SOCK", "/run/agent.sock"},
                                {"https_proxy", "http://proxy:3128"},
                                {"NO_PROXY", "a\u2028b"},
                                {"XDG_STATE_HOME", "/state"}};
    EXPECT_EQ(f.launch(BridgeExecAgent::kimi(), inherited), (ExecAgentFailure{"exec", 71}));
    ASSERT_TRUE(f.handover);
    EXPECT_EQ(f.handover->executable, "/app/R/bin/node");
    EXPECT_EQ(f.handover->arguments,
              (std::vector<std::string>{"/app/R/bin/node", "--disable-sigusr1", "/app/R/cc-bridge/dist/cli.js", "kimi-run"}));
    EXPECT_EQ(f.handover->environment, (Environment{{"LANG", "C"},
                                                    {"HOME", "/home/u"},
                                                    {"USER", "u"},
                                                    {"LOGNAME", "u"},
                                                    {"SHELL", "/bin/zsh"},
                                                    {"PATH", "/app/R/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"},
                                                    {"SSH_AUTH_SOCK", "/run/agent.sock"},
                                                    {"https_proxy", "http://proxy:3128"},
                                                    {"LUMORRA_SECRETS_FD", "3"},
                                                    {"LUMORRA_MACHINE_FINGERPRINT", std::string(64, 'f')}}));
    // No sibling: the key without the seal, and no engine channel secret for this engine.
    EXPECT_EQ(f.secrets(), (json{{"token", f.credential.token}, {"bridgeId", "bridge-1"}, {"e2eStorageSecret", e2eKey}}));
}

// Every agent bridge's hand-over words its failures as the bridge's.
TEST(ExecAgentLauncherBridge, TheHandOverIsNamedAsTheBridges) {
    for (const BridgeExecAgent& agent : BridgeExecAgent::all()) {
        SCOPED_TRACE(agent.name);
        BridgeFixture f;
        EXPECT_EQ(f.launch(agent), (ExecAgentFailure{"exec", 71}));
        ASSERT_TRUE(f.handover);
        EXPECT_EQ(f.handover->launch, "bridge");
    }
}

TEST(ExecAgentLauncherBridge, LaunchStopsAtTheFirstFailingStep) {
    const ExecAgentFailure notByJob{"bridge: not started by its launchd job", 0};
    const ExecAgentFailure anotherComputer{"bridge: identity belongs to another computer; open Lumorra to register this Mac.", 0};
    const struct {
        const char* name;
        LaunchdJobPid job;
        bool resolves;
        BridgeCredentialRead credential;
        std::optional<std::string> configDevice;  // "accountDeviceId" of the engine's configuration file
        std::optional<ExecAgentFailure> failure;  // none: handed over
    } cases[] = {
        {"launchd unavailable", LaunchdJobPid::unavailable(), true, {}, std::nullopt, ExecAgentFailure{"bridge: launchd state unavailable", 75}},
        {"not running", LaunchdJobPid::notRunning(), true, {}, std::nullopt, notByJob},
        {"another pid", LaunchdJobPid::pid(7), true, {}, std::nullopt, notByJob},
        {"no runtime", LaunchdJobPid::pid(42), false, {}, std::nullopt,
         ExecAgentFailure{"bridge: bundled runtime missing; open Lumorra to repair it.", 0}},
        {"not paired", LaunchdJobPid::pid(42), true, BridgeCredentialRead::missing(), std::nullopt,
         ExecAgentFailure{"bridge: not paired; open Lumorra to connect it.", 0}},
        {"store unavailable", LaunchdJobPid::pid(42), true, BridgeCredentialRead::unavailable(), std::nullopt,
         ExecAgentFailure{"bridge: credential unavailable", 75}},
        {"token for another computer", LaunchdJobPid::pid(42), true,
         BridgeCredentialRead::credential({tokenFor(otherComputer), "b"}), std::nullopt, anotherComputer},
        {"configuration of another computer", LaunchdJobPid::pid(42), true,
         BridgeCredentialRead::credential({tokenFor(thisComputer), "b"}), otherComputer, anotherComputer},
        {"malformed ids never fail", LaunchdJobPid::pid(42), true,
         BridgeCredentialRead::credential({tokenFor("computer-XYZ"), "b"}), "someone", std::nullopt},
        {"token with a space", LaunchdJobPid::pid(42), true, BridgeCredentialRead::credential({"a b", "b"}), std::nullopt,
         ExecAgentFailure{"bridge: could not hand over secrets", 75}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeFixture f;
        f.deps.launchdJobPid = [&c](const std::string& label) {
            EXPECT_EQ(label, "ai.lumorra.kimi-bridge");
            return c.job;
        };
        if (!c.resolves) f.deps.resolveBridgeRuntime = [](const BridgeExecAgent&, const std::filesystem::path&) {
            return std::optional<BridgeRuntimeLaunch>();
        };
        f.deps.bridgeCredential = [&c](const BridgeCredentialEngine&, const std::filesystem::path&) { return c.credential; };
        if (c.configDevice) {
            const auto file = f.home.path() / BridgeCredentialEngine::kimi().configRelativePath;
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << json{{"accountDeviceId", *c.configDevice}}.dump();
        }
        const ExecAgentFailure result = f.launch(BridgeExecAgent::kimi());
        if (c.failure) {
            EXPECT_EQ(result, *c.failure);
            EXPECT_FALSE(f.handover);
        } else {
            EXPECT_TRUE(f.handover);
        }
    }
}

TEST(ExecAgentLauncherBridge, SecretsCarryWhatEachAgentMayHave) {
    const BridgeCredential credential{"tok", "bridge-1"};
    const std::string upper(64, 'E');
    const struct {
        const char* name;
        BridgeExecAgent agent;
        BridgeCredential credential;
        std::optional<std::string> channel;
        std::optional<std::string> e2e;
        bool sealShared;
        std::optional<json> expected;
    } cases[] = {
        {"claude, all of it", claude(), credential, channelKey, e2eKey, true,
         json{{"token", "tok"}, {"bridgeId", "bridge-1"}, {"e2eStorageSecret", e2eKey}, {"e2eSealShared", "1"},
              {"engineChannelSecret", channelKey}}},
        {"codex, gate closed", codex(), credential, channelKey, e2eKey, false,
         json{{"token", "tok"}, {"bridgeId", "bridge-1"}, {"e2eStorageSecret", e2eKey}, {"engineChannelSecret", channelKey}}},
        {"no key, no seal", claude(), credential, std::nullopt, std::nullopt, true, json{{"token", "tok"}, {"bridgeId", "bridge-1"}}},
        {"upper-case secrets", claude(), credential, upper, upper, true, json{{"token", "tok"}, {"bridgeId", "bridge-1"}}},
        {"cursor: no sibling, no channel", cursor(), credential, channelKey, e2eKey, true,
         json{{"token", "tok"}, {"bridgeId", "bridge-1"}, {"e2eStorageSecret", e2eKey}}},
        {"grok: no bridge id", BridgeExecAgent::grok(), {"tok", ""}, channelKey, e2eKey, true,
         json{{"token", "tok"}, {"e2eStorageSecret", e2eKey}}},
        {"pi", BridgeExecAgent::pi(), credential, std::nullopt, std::nullopt, false, json{{"token", "tok"}, {"bridgeId", "bridge-1"}}},
        {"empty token", claude(), {"", "b"}, std::nullopt, std::nullopt, false, std::nullopt},
        {"token over 8,192 bytes", claude(), {std::string(8193, 't'), "b"}, std::nullopt, std::nullopt, false, std::nullopt},
        {"bridge id too large for any candidate", claude(), {"tok", std::string(8200, 'b')}, std::nullopt, std::nullopt, false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = ExecAgentBridgeJob::secretsPayload(c.agent, c.credential, c.channel, c.e2e, c.sealShared);
        if (!c.expected) {
            EXPECT_FALSE(bytes) << text(bytes);
            continue;
        }
        EXPECT_EQ(text(bytes), c.expected->dump());
    }
    // A bridge id that leaves room for the token only: the smaller candidates are tried in turn.
    const std::string id(8192 - json{{"token", "tok"}, {"bridgeId", ""}}.dump().size(), 'b');
    EXPECT_EQ(text(ExecAgentBridgeJob::secretsPayload(claude(), {"tok", id}, channelKey, e2eKey, true)),
              (json{{"token", "tok"}, {"bridgeId", id}}.dump()));
}

TEST(ExecAgentLauncherBridge, ArgumentsAndEnvironmentOfEachKind) {
    BridgeFixture f;
    const struct {
        BridgeExecAgent agent;
        std::vector<std::string> tail;
    } commands[] = {
        {claude(), {"supervisor", "--engine", "claude"}}, {cursor(), {"supervisor", "--engine", "cursor"}},
        {BridgeExecAgent::pi(), {"pi-run"}},             {BridgeExecAgent::qvt(), {"qvt"}},
        {BridgeExecAgent::antigravity(), {"antigravity-run"}}, {BridgeExecAgent::opencode(), {"opencode-run"}},
        {BridgeExecAgent::kimi(), {"kimi-run"}},         {BridgeExecAgent::grok(), {"grok-start"}},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.agent.name);
        const auto& runtime = c.agent.isSupervisor() ? f.supervisorRuntime : f.engineRuntime;
        std::vector<std::string> expected{runtime.node.string(), "--disable-sigusr1", runtime.entry.string()};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(ExecAgentBridgeJob::arguments(c.agent, runtime), expected);
    }

    const Environment inherited{{"PATH", "/inherited"},
                                {"XDG_STATE_HOME", "relative/state"},
                                {"XDG_CONFIG_HOME", "/config"},
                                {"XDG_DATA_HOME", "/data\nline"},
                                {"XDG_CACHE_HOME", "/cache\u0085"},
                                {"OPENCODE_CONFIG_DIR", ""},
                                {"OPENCODE_CONFIG", "/" + std::string(4096, 'c')},
                                {"OPENCODE_DB", "opencode.db"},
                                {"LUMORRA_OPENCODE_BIN", "/bin/opencode"}};
    const ExecAgentAccount noShell{"/home/u", "u", std::nullopt, std::string("zsh")};
    EXPECT_EQ(ExecAgentBridgeJob::environment(BridgeExecAgent::opencode(), inherited, noShell, "/home/u",
                                              BridgeRuntimeLaunch{"/n", "/e", std::nullopt, std::nullopt}),
              (Environment{{"HOME", "/home/u"},
                           {"USER", "u"},
                           {"LOGNAME", "u"},
                           {"PATH", "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"},
                           {"XDG_CONFIG_HOME", "/config"},
                           {"OPENCODE_DB", "opencode.db"},
                           {"LUMORRA_OPENCODE_BIN", "/bin/opencode"},
                           {"LUMORRA_SECRETS_FD", "3"}}));
    EXPECT_EQ(ExecAgentBridgeJob::environment(claude(), inherited, f.account, "/home/u", f.supervisorRuntime),
              (Environment{{"HOME", "/home/u"},
                           {"USER", "u"},
                           {"LOGNAME", "u"},
                           {"SHELL", "/bin/zsh"},
                           {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
                           {"LUMORRA_BRIDGE_DISTRIBUTION", "lumorra-mac-managed"},
                           {"LUMORRA_MANAGED_ENGINES_FILE", "/home/u/.lumorra/desktop-managed-engines.json"},
                           {"LUMORRA_SECRETS_FD", "3"}}));

    EXPECT_EQ(ExecAgentBridgeJob::passthroughEnvironment({{"SSH_AUTH_SOCK", "relative.sock"},
                                                          {"HTTP_PROXY", "http://p:1"},
                                                          {"ALL_PROXY", ""},
                                                          {"no_proxy", "a\u2029b"},
                                                          {"all_proxy", "socks5://p:2"},
                                                          {"FTP_PROXY", "http://p:3"}}),
              (Environment{{"HTTP_PROXY", "http://p:1"}, {"all_proxy", "socks5://p:2"}}));
}

TEST(ExecAgentLauncherBridge, GrokAsksForItsProxyAndTheOthersDoNot) {
    const struct {
        const char* name;
        BridgeExecAgent agent;
        Environment inherited;
        std::optional<bool> inheritsProxy;  // none: not asked
    } cases[] = {
        {"nothing inherited", BridgeExecAgent::grok(), {}, false},
        {"lower-case name", BridgeExecAgent::grok(), {{"https_proxy", "http://p:1"}}, true},
        {"upper-case name", BridgeExecAgent::grok(), {{"ALL_PROXY", "socks5://p:1"}}, true},
        {"only a bypass list", BridgeExecAgent::grok(), {{"NO_PROXY", "x"}}, false},
        {"kimi", BridgeExecAgent::kimi(), {{"HTTP_PROXY", "http://p:1"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeFixture f;
        std::optional<bool> asked;
        f.deps.grokEgressProxy = [&](const std::filesystem::path& home, bool inheritsProxy, const ExecAgentDependencies::Log& log) {
            EXPECT_EQ(home, f.home.path());
            log("asked");
            asked = inheritsProxy;
            return GrokEgressProxyResolution::proxy({"http://127.0.0.1:8080", "localhost"});
        };
        f.launch(c.agent, c.inherited);
        ASSERT_TRUE(f.handover);
        EXPECT_EQ(asked, c.inheritsProxy);
        if (!c.inheritsProxy) continue;
        EXPECT_EQ(f.logged, std::vector<std::string>{"asked"});
        const auto& environment = f.handover->environment;
        EXPECT_EQ(environment.at("HTTPS_PROXY"), "http://127.0.0.1:8080");
        EXPECT_EQ(environment.at("no_proxy"), "localhost");
        EXPECT_FALSE(f.secrets().contains("bridgeId"));
    }
}

TEST(ExecAgentLauncherBridge, TheSealIsSharedOnlyWhenEveryGateJobAllowsIt) {
    const auto sibling = codex();
    const std::string debug = "ai.lumorra.desktop-bridge.debug";
    const std::vector<std::string> ownArguments{"/app/LumorraNative", "--exec-agent", sibling.name};
    const struct {
        const char* name;
        std::map<std::string, LaunchctlPrint> prints;
        LaunchAgentPlistRead siblingPlist;
        std::optional<bool> leftoverPlist;  // what the package service's file test answers
        std::optional<std::string> siblingExecutable;
        AppMintedSecretRead e2e;
        bool shared;
    } cases[] = {
        {"clean", {}, LaunchAgentPlistRead::absent(), false, std::nullopt, AppMintedSecretRead::secret(e2eKey), true},
        {"no key", {}, LaunchAgentPlistRead::absent(), false, std::nullopt, AppMintedSecretRead::missing(), false},
        {"sibling's job file with its own arguments", {}, LaunchAgentPlistRead::data(plistOf(ownArguments)), false, std::nullopt,
         AppMintedSecretRead::secret(e2eKey), true},
        {"sibling's job file running something else", {}, LaunchAgentPlistRead::data(plistOf({"/usr/bin/node", "main.js"})),
         false, std::nullopt, AppMintedSecretRead::secret(e2eKey), false},
        {"sibling's job file unreadable", {}, LaunchAgentPlistRead::unreadable(), false, std::nullopt,
         AppMintedSecretRead::secret(e2eKey), false},
        {"sibling loaded, not running", {{sibling.label, {0, printOf(sibling.label, ownArguments, std::nullopt)}}},
         LaunchAgentPlistRead::unreadable(), false, std::nullopt, AppMintedSecretRead::secret(e2eKey), true},
        {"sibling running from this version", {{sibling.label, {0, printOf(sibling.label, ownArguments, 77)}}},
         LaunchAgentPlistRead::absent(), false, "/v/7/bin/node", AppMintedSecretRead::secret(e2eKey), true},
        {"sibling running from another version", {{sibling.label, {0, printOf(sibling.label, ownArguments, 77)}}},
         LaunchAgentPlistRead::absent(), false, "/v/6/bin/node", AppMintedSecretRead::secret(e2eKey), false},
        {"sibling running, executable unknown", {{sibling.label, {0, printOf(sibling.label, ownArguments, 77)}}},
         LaunchAgentPlistRead::absent(), false, std::nullopt, AppMintedSecretRead::secret(e2eKey), false},
        {"sibling loaded with other arguments", {{sibling.label, {0, printOf(sibling.label, {"/n", "main.js", "x"}, std::nullopt)}}},
         LaunchAgentPlistRead::absent(), false, std::nullopt, AppMintedSecretRead::secret(e2eKey), false},
        {"launchctl status unknown", {{sibling.label, {5, ""}}}, LaunchAgentPlistRead::absent(), false, std::nullopt,
         AppMintedSecretRead::secret(e2eKey), false},
        {"debug supervisor loaded", {{debug + ".codex", {0, printOf(debug + ".codex", {"/n"}, std::nullopt)}}},
         LaunchAgentPlistRead::absent(), false, std::nullopt, AppMintedSecretRead::secret(e2eKey), false},
        {"package service leftover job file", {}, LaunchAgentPlistRead::absent(), true, std::nullopt,
         AppMintedSecretRead::secret(e2eKey), false},
        {"package service file unknown", {}, LaunchAgentPlistRead::absent(), std::nullopt, std::nullopt,
         AppMintedSecretRead::secret(e2eKey), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeFixture f;
        f.prints = c.prints;
        f.e2e = c.e2e;
        f.deps.bridgeLaunchAgentPlist = [&](const BridgeExecAgent& agent, const std::filesystem::path& home) {
            EXPECT_EQ(agent, sibling);
            EXPECT_EQ(home, f.home.path());
            return c.siblingPlist;
        };
        f.deps.launchAgentPlistExists = [&](const std::string& label, const std::filesystem::path&) {
            return label == "ai.lumorra.cc-bridge" ? c.leftoverPlist : std::optional(false);
        };
        f.deps.processExecutablePath = [&](std::int32_t pid) {
            EXPECT_EQ(pid, 77);
            return c.siblingExecutable;
        };
        f.launch(claude());
        ASSERT_TRUE(f.handover);
        EXPECT_EQ(f.secrets().contains("e2eSealShared"), c.shared) << f.handover->secrets;
    }
}

TEST(ExecAgentLauncherBridge, GateJobsAndSiblings) {
    EXPECT_EQ(ExecAgentBridgeJob::e2eSealSibling(claude()), codex());
    EXPECT_EQ(ExecAgentBridgeJob::e2eSealSibling(codex()), claude());
    EXPECT_EQ(ExecAgentBridgeJob::e2eSealSibling(cursor()), std::nullopt);
    EXPECT_TRUE(ExecAgentBridgeJob::e2eSealGateJobs(BridgeExecAgent::kimi()).empty());
    using K = Gate::Kind;
    EXPECT_EQ(ExecAgentBridgeJob::e2eSealGateJobs(codex()),
              (std::vector<Gate>{{K::sameFlavor, claude(), claude().label},
                                 {K::otherFlavor, std::nullopt, "ai.lumorra.desktop-bridge.debug.claude"},
                                 {K::otherFlavor, std::nullopt, "ai.lumorra.desktop-bridge.debug.codex"},
                                 {K::npmService, std::nullopt, "ai.lumorra.cc-bridge"},
                                 {K::npmService, std::nullopt, "ai.lumorra.codex-bridge"}}));
    // A version folder that is not absolute, or "/" alone, is a doubt.
    const Gate job{K::otherFlavor, std::nullopt, "x"};
    const LaunchctlPrint unknown{113, ""};
    const auto plist = [](const BridgeExecAgent&) { return LaunchAgentPlistRead::absent(); };
    const auto exists = [](const std::string&) { return std::optional(false); };
    const auto executable = [](std::int32_t) { return std::optional<std::string>(); };
    for (const auto& [folder, sealable] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {"/v/7", true}, {"/", false}, {"v/7", false}, {std::nullopt, false}}) {
        SCOPED_TRACE(folder.value_or("(none)"));
        EXPECT_EQ(ExecAgentBridgeJob::sharedE2EStorageSealable(job, folder, unknown, 501, plist, exists, executable), sealable);
    }
    EXPECT_FALSE(ExecAgentBridgeJob::sharedE2EStorageSealable(job, "/v/7", std::nullopt, 501, plist, exists, executable));
}

TEST(ExecAgentLauncherBridge, ExecutableInsideAFolder) {
    const struct {
        std::optional<std::string> path;
        std::string folder;
        bool inside;
    } cases[] = {
        {"/v/7/bin/node", "/v/7", true},
        {"/v/7/bin/node", "/v/7/", true},
        {"/v/7/../6/bin/node", "/v/7", false},
        {"/v/7/./bin/node", "/v/7", false},
        {"v/7/bin/node", "v/7", false},
        {"/v/7/", "/v/7", false},
        {"/v/7", "/v/7", false},
        {"/v/70/bin/node", "/v/7", false},
        {std::nullopt, "/v/7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.value_or("(none)") + " in " + c.folder);
        EXPECT_EQ(ExecAgentBridgeJob::executable(c.path, c.folder), c.inside);
    }
}

TEST(ExecAgentLauncherBridge, TheStorageKeyIsWaitedForOnlyWhileItsStoreIsUnavailable) {
    const struct {
        const char* name;
        std::vector<AppMintedSecretRead> reads;  // the last one repeats
        std::optional<std::string> key;
        std::size_t sleeps;
        bool gaveUp;
    } cases[] = {
        {"unavailable throughout", {AppMintedSecretRead::unavailable()}, std::nullopt, 10, true},
        {"missing", {AppMintedSecretRead::missing()}, std::nullopt, 0, false},
        {"malformed", {AppMintedSecretRead::secret("abc")}, std::nullopt, 0, false},
        {"available after three seconds",
         {AppMintedSecretRead::unavailable(), AppMintedSecretRead::unavailable(), AppMintedSecretRead::unavailable(),
          AppMintedSecretRead::secret(e2eKey)},
         e2eKey, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeFixture f;
        std::size_t read = 0;
        f.deps.e2eStorageSecret = [&](const std::filesystem::path&) { return c.reads[std::min(read++, c.reads.size() - 1)]; };
        const auto started = f.clock.uptime();
        EXPECT_EQ(ExecAgentBridgeJob::e2eStorageSecret(f.home.path(), f.deps), c.key);
        EXPECT_EQ(f.slept, std::vector<double>(c.sleeps, 1.0));
        EXPECT_EQ(f.clock.uptime() - started, std::chrono::seconds(c.sleeps));
        EXPECT_EQ(f.logged, c.gaveUp ? std::vector<std::string>{std::string(ExecAgentBridgeJob::e2eStorageGiveUpLine)}
                                     : std::vector<std::string>{});
    }

    // A store that stays unavailable: the bridge starts after the wait, without the key.
    BridgeFixture f;
    f.e2e = AppMintedSecretRead::unavailable();
    f.launch(claude());
    ASSERT_TRUE(f.handover);
    EXPECT_EQ(f.secrets(), (json{{"token", f.credential.token}, {"bridgeId", "bridge-1"}, {"engineChannelSecret", channelKey}}));
    EXPECT_EQ(f.logged.size(), 1u);
}

TEST(ExecAgentLauncherBridge, TheWaitEndsAtTheUptimeDeadline) {
    // A sleep that overshoots: only tries that end by the deadline are made.
    BridgeFixture f;
    f.e2e = AppMintedSecretRead::unavailable();
    f.deps.sleep = [&f](double seconds) {
        f.slept.push_back(seconds);
        f.clock.advance(std::chrono::milliseconds(4'600));
    };
    EXPECT_EQ(ExecAgentBridgeJob::e2eStorageSecret(f.home.path(), f.deps), std::nullopt);
    EXPECT_EQ(f.slept.size(), 2u);
    EXPECT_EQ(f.logged.size(), 1u);
}

}  // namespace
}  // namespace lumorra::mackit
