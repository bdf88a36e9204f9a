/*
 * Drives `ExecAgentLauncher::launch` with injected doubles and checks what is refused, and what
 * reaches the final exec step, for the computer runtime, terminal client, browser host and Hermes
 * bridge. `Fixture` fills the dependencies with answers that let a launch run to its end. Its exec
 * double records what it was given and returns `{"exec", 71}`, so that value marks a launch that
 * got all the way through. The table tests build a new fixture per row, replace some answers, and
 * compare the returned failure and whether a hand-over was recorded; several also compare the log
 * of calls in `asked`.
 */
#include "LumorraMacKit/execagent/ExecAgentBrowserHost.h"
#include "LumorraMacKit/execagent/ExecAgentComputerRuntime.h"
#include "LumorraMacKit/execagent/ExecAgentDependencies.h"
#include "LumorraMacKit/execagent/ExecAgentHermesBridge.h"
#include "LumorraMacKit/execagent/ExecAgentLauncher.h"
#include "LumorraMacKit/execagent/ExecAgentTerminalClient.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

using Environment = ExecAgentLauncher::Environment;

// 64 lower-case hex digits, the form the fingerprint test expects to be passed on; its rejected
// rows are small departures from this value.
const std::string fingerprint(64, 'f');
// Differs from the "L" that `localToken` returns, so a payload shows which of the two sources a
// launch used.
const std::string stored(43, 's');

// Leaves the two trailing optional fields empty, so a table row varies just the home and the user
// name.
ExecAgentAccount person(std::string home, std::string user) {
    return {std::move(home), std::move(user), std::nullopt, std::nullopt};
}

// Stores each environment it is given and leaves the test process's own untouched. The number of
// entries tells whether sanitizing happened, and the entries tell with what.
class RecordingSanitizer final : public ExecAgentEnvironmentSanitizer {
public:
    std::vector<Environment> replaced;
    void replaceProcessEnvironment(const std::map<std::string, std::string>& environment) override {
        replaced.push_back(environment);
    }
};

// What reached the hand-over.
struct Handover {
    std::string launch;
    std::string executable;
    std::vector<std::string> arguments;
    Environment environment;
    // An owned copy of the payload bytes, since the span passed to exec owns nothing and may not
    // outlive the call.
    std::string secrets;
};

// Doubles that let every sequence reach the hand-over, with a record of what was asked.
struct Fixture {
    // Shared with `deps`, so a test can still read the record after the launch has used the
    // sanitizer.
    std::shared_ptr<RecordingSanitizer> sanitizer = std::make_shared<RecordingSanitizer>();
    // Stays empty until the exec double runs, which makes `has_value()` the test for having
    // reached the last step.
    std::optional<Handover> handover;
    // Filled in call order, but just by the doubles that push to it: runtime, local token,
    // confirmation and stored token. Reading the access token, the fingerprint or the launchd
    // state leaves no entry.
    std::vector<std::string> asked;
    ExecAgentDependencies deps;
    HarnessRuntimePaths paths{"/home/u/.lumorra/computer-harness/runtime/versions/v1", "/home/u/.lumorra/computer-harness"};

    // Several doubles capture `this`, so a fixture must be used where it was built; a copy would
    // keep writing to the original's `asked` and `handover`.
    Fixture() {
        deps.account = [] { return ExecAgentAccount{"/home/u", "u", std::nullopt, "/bin/sh"}; };
        deps.sanitizer = sanitizer;
        deps.resolveRuntime = [this](const std::filesystem::path& root) {
            asked.push_back("resolveRuntime " + root.string());
            // The second element is the path expected as the executable. It is different from
            // `paths.node`, so a test can tell the file that is executed from the first argument.
            return std::optional(std::pair{paths, std::string("/real/node")});
        };
        deps.runtimeMatchesApp = [](const HarnessRuntimePaths&) { return true; };
        deps.localToken = [this](const std::filesystem::path& home, const std::filesystem::path& legacy) {
            asked.push_back("localToken " + home.string() + " " + legacy.string());
            return std::optional<std::string>("L");
        };
        deps.accessToken = [](const std::filesystem::path&) { return std::string("A"); };
        // No channel secret by default; the test that needs one in the payload replaces this
        // answer.
        deps.engineChannelSecret = [](const std::filesystem::path&) { return std::optional<std::string>(); };
        deps.confirmTerminal = [this](const std::vector<std::string>&) {
            asked.push_back("confirmTerminal");
            return ExecAgentConsent::allowed;
        };
        deps.storedLocalToken = [this](const std::filesystem::path&) {
            asked.push_back("storedLocalToken");
            return std::optional<std::string>(stored);
        };
        deps.tuiEntryIsUsable = [](const HarnessRuntimePaths&) { return true; };
        deps.processIdentifier = [] { return 42; };
        // Agrees with the process identifier 42 above for this one label. A launch that asked
        // about another label would get `unavailable` and so could not pass by accident.
        deps.launchdJobPid = [](const std::string& label) {
            return label == "ai.lumorra.computer-harness" ? LaunchdJobPid::pid(42) : LaunchdJobPid::unavailable();
        };
        deps.machineFingerprint = [](const std::filesystem::path&) { return std::optional<std::string>(fingerprint); };
        deps.exec = [this](std::string_view launch, const std::string& executable,
                           const std::vector<std::string>& arguments, const Environment& environment,
                           std::span<const std::uint8_t> secrets) {
            // Views and references are turned into owned strings here because the record is read
            // after the call has ended.
            handover = Handover{std::string(launch), executable, arguments, environment,
                                std::string(secrets.begin(), secrets.end())};
            // A fixed marker rather than a real outcome. It lets `launch` return to the test, and
            // table rows use its message "exec" to mean that the hand-over took place.
            return ExecAgentFailure{"exec", 71};
        };
    }

    // Puts the program path and the flag in front, so `words` is just what follows `--exec-agent`.
    // For example, `{"computer-harness"}` becomes a three-element argument list, and an empty
    // `words` tests a flag with nothing after it.
    ExecAgentFailure launch(const std::vector<std::string>& words, const Environment& inherited = {{"LANG", "C"}}) {
        std::vector<std::string> arguments{"/app/LumorraNative", "--exec-agent"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return ExecAgentLauncher::launch(arguments, inherited, deps);
    }
};

// Two kinds of refusal are kept apart by `sanitized`. Unsupported words, a `CFFIXED_USER_HOME`
// that is present even if empty, and a missing account leave the environment alone. An account
// whose home is "/" or whose user name is empty is refused after the sanitizer has run once. The
// status also depends on the launch: the redirected browser host gives 78, the others here 0.
TEST(ExecAgentLauncherLaunch, RefusalsComeBeforeAnyWorkAndUnusableRequestsLeaveTheEnvironment) {
    // Taken from the launcher's own list so that the row follows changes to it. The list must not
    // be empty, as `front()` on an empty container is undefined; the same holds for the bridge
    // name below.
    const std::string origin = ExecAgentLauncher::browserExtensionOrigins().front();
    const std::string bridge = BridgeExecAgent::all().front().name;
    const struct {
        const char* name;
        std::vector<std::string> words;
        Environment inherited;
        std::optional<ExecAgentAccount> account;
        ExecAgentFailure failure;
        bool sanitized;
    } cases[] = {
        {"nothing after the flag", {}, {}, person("/home/u", "u"), {"exec-agent: unsupported agent", 0}, false},
        {"an extra word", {"computer-harness", "x"}, {}, person("/home/u", "u"), {"exec-agent: unsupported agent", 0}, false},
        {"redirected home", {"computer-harness"}, {{"CFFIXED_USER_HOME", ""}}, person("/home/u", "u"),
         {"computer-harness: refusing a redirected or unknown home", 0}, false},
        {"redirected terminal client", {"lumorra-tui"}, {{"CFFIXED_USER_HOME", "/x"}}, person("/home/u", "u"),
         {"lumorra: refusing a redirected or unknown home", 0}, false},
        {"redirected browser host", {"browser-host", origin}, {{"CFFIXED_USER_HOME", ""}}, person("/home/u", "u"),
         {"browser-host: refusing a redirected or unknown home", 78}, false},
        {"no account, Hermes", {"hermes-bridge"}, {}, std::nullopt, {"hermes-bridge: refusing a redirected or unknown home", 0}, false},
        {"no account, bridge", {bridge}, {}, std::nullopt, {"bridge: refusing a redirected or unknown home", 0}, false},
        {"home is the root", {"computer-harness"}, {}, person("/", "u"),
         {"computer-harness: refusing a redirected or unknown home", 0}, true},
        {"no user name", {"computer-harness"}, {}, person("/home/u", ""),
         {"computer-harness: refusing a redirected or unknown home", 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.deps.account = [&c] { return c.account; };
        EXPECT_EQ(f.launch(c.words, c.inherited), c.failure);
        EXPECT_EQ(f.sanitizer->replaced.size(), c.sanitized ? 1U : 0U);
        // No runtime was resolved, no token read and no confirmation shown before the refusal,
        // whichever kind it was.
        EXPECT_TRUE(f.asked.empty());
        EXPECT_FALSE(f.handover);
    }
}

// Each row but the last breaks one answer in an otherwise passing fixture. The last changes
// nothing and shows that the fixture does reach exec, so the other failures come from their own
// change. The 8,200-character token is read successfully and fails later, when the secrets are
// handed over, hence a different message from the row with no token.
TEST(ExecAgentLauncherLaunch, ComputerRuntimeStopsAtTheFirstFailingStep) {
    // Expected both when no runtime resolves and when one resolves but does not match the app: a
    // runtime of another release counts as missing.
    const ExecAgentFailure missing{
        "computer-harness: bundled v2 runtime missing; reinstall Lumorra computer runtime. Logs were kept.", 0};
    // Covers a job that is not running and one that runs under another pid, as when this process
    // is 43 while launchd reports 42.
    const ExecAgentFailure notByJob{"computer-harness: not started by its launchd job", 0};
    const struct {
        const char* name;
        // Applied after the fixture has filled its defaults, so it overrides just the answer it
        // assigns.
        std::function<void(ExecAgentDependencies&)> change;
        ExecAgentFailure failure;
    } cases[] = {
        {"launchd unreadable", [](auto& d) { d.launchdJobPid = [](auto&) { return LaunchdJobPid::unavailable(); }; },
         {"computer-harness: launchd state unavailable", 75}},
        {"job not running", [](auto& d) { d.launchdJobPid = [](auto&) { return LaunchdJobPid::notRunning(); }; }, notByJob},
        {"started by hand", [](auto& d) { d.processIdentifier = [] { return 43; }; }, notByJob},
        {"no runtime", [](auto& d) { d.resolveRuntime = [](auto&) { return std::optional<std::pair<HarnessRuntimePaths, std::string>>(); }; },
         missing},
        {"another release", [](auto& d) { d.runtimeMatchesApp = [](auto&) { return false; }; }, missing},
        {"no local token", [](auto& d) { d.localToken = [](auto&, auto&) { return std::optional<std::string>(); }; },
         {"computer-harness: local token unavailable", 75}},
        {"token too large", [](auto& d) { d.localToken = [](auto&, auto&) { return std::optional(std::string(8'200, 'L')); }; },
         {"computer-harness: could not hand over secrets", 75}},
        {"handed over", [](auto&) {}, {"exec", 71}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.change(f.deps);
        EXPECT_EQ(f.launch({"computer-harness"}), c.failure);
        // Ties the two results together: a hand-over must exist exactly when the failure is the
        // exec marker, so a step that fails but still hands over is caught too.
        EXPECT_EQ(f.handover.has_value(), c.failure.message == "exec");
    }
}

TEST(ExecAgentLauncherLaunch, ComputerRuntimeGetsItsCleanEnvironmentAndSecrets) {
    Fixture f;
    f.deps.engineChannelSecret = [](auto&) { return std::optional(std::string(64, 'e')); };
    // `HOME`, `PATH` and the fingerprint carry values that differ from the expected ones, so any
    // that leaked through would show up in the comparisons below.
    const Environment inherited{{"LANG", "C"}, {"HOME", "/elsewhere"}, {"PATH", "/evil"}, {"LUMORRA_MACHINE_FINGERPRINT", "x"}};
    EXPECT_EQ(f.launch({"computer-harness"}, inherited), (ExecAgentFailure{"exec", 71}));
    ASSERT_TRUE(f.handover);
    // Also fixes the order, with the runtime resolved before the token is requested.
    // `storedLocalToken` has no entry, as this launch takes its token from `localToken`.
    EXPECT_EQ(f.asked, (std::vector<std::string>{
                           "resolveRuntime /home/u/.lumorra/computer-harness",
                           "localToken /home/u /home/u/.lumorra/computer-harness/local-auth-token"}));
    // Exactly one replacement: `LANG` is kept, the inherited `PATH` and fingerprint are gone, and
    // `HOME` and the user names come from the account.
    EXPECT_EQ(f.sanitizer->replaced,
              (std::vector<Environment>{{{"LANG", "C"}, {"HOME", "/home/u"}, {"USER", "u"}, {"LOGNAME", "u"}}}));
    EXPECT_EQ(f.handover->executable, "/real/node");
    EXPECT_EQ(f.handover->arguments, ExecAgentComputerRuntime::arguments(f.paths));
    // Starts from the sanitized environment, not the inherited one. As the same helper builds the
    // expected value, this checks how the pieces are joined rather than the helper's own contents.
    Environment expected = ExecAgentComputerRuntime::environment(f.sanitizer->replaced.front(), *f.deps.account(), f.paths);
    // Comes from the `machineFingerprint` dependency and must replace the inherited "x" instead of
    // merely letting it pass.
    expected["LUMORRA_MACHINE_FINGERPRINT"] = fingerprint;
    EXPECT_EQ(f.handover->environment, expected);
    // Compared as parsed JSON, so the order of the keys does not matter here.
    EXPECT_EQ(nlohmann::json::parse(f.handover->secrets),
              (nlohmann::json{{"localToken", "L"}, {"accessToken", "A"}, {"engineChannelSecret", std::string(64, 'e')}}));
}

// An unusable fingerprint does not stop the launch: the hand-over must still happen, just without
// the variable. The rows cover one character too few, upper case, a trailing newline and no value.
TEST(ExecAgentLauncherLaunch, OnlyALowerCaseHexFingerprintReachesTheRuntime) {
    const struct {
        std::optional<std::string> fingerprint;
        bool passed;
    } cases[] = {
        {fingerprint, true},
        {std::string(63, 'f'), false},
        {std::string(64, 'F'), false},
        {fingerprint + "\n", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fingerprint.value_or("none"));
        Fixture f;
        f.deps.machineFingerprint = [&c](auto&) { return c.fingerprint; };
        f.launch({"computer-harness"});
        ASSERT_TRUE(f.handover);
        const auto found = f.handover->environment.find("LUMORRA_MACHINE_FINGERPRINT");
        EXPECT_EQ(found != f.handover->environment.end(), c.passed);
    }
}

// The words after `lumorra-tui` decide what is asked. No words, or `new`, need confirmation before
// the stored token is read. `ls` skips confirmation and gets a token derived for the device
// instead of the stored one. `--help` reads no token at all. The `ls` and `--help` rows set
// consent to denied and still succeed, which shows that it is not consulted; each unsuccessful
// answer ends in status 77.
TEST(ExecAgentLauncherLaunch, TerminalClientConsentAndTokens) {
    const std::string refused = "lumorra: connection not authorized. This command needs confirmation in Lumorra, which is only "
                                "offered to a foreground interactive terminal; scripts and agents cannot request it. Do not "
                                "retry automatically.";
    const struct {
        const char* name;
        std::vector<std::string> words;
        ExecAgentConsent consent;
        ExecAgentFailure failure;
        std::vector<std::string> asked;
        // Empty means no hand-over is expected, which is different from "{}", a hand-over that
        // carries no secrets.
        std::optional<std::string> secrets;
    } cases[] = {
        {"consented", {}, ExecAgentConsent::allowed, {"exec", 71}, {"confirmTerminal", "storedLocalToken"},
         R"({"localToken":")" + stored + R"("})"},
        {"device scoped", {"ls"}, ExecAgentConsent::denied, {"exec", 71}, {"storedLocalToken"},
         R"({"localToken":")" + ExecAgentTerminalClient::deviceMcpToken(stored) + R"("})"},
        {"unscoped", {"--help"}, ExecAgentConsent::denied, {"exec", 71}, {}, "{}"},
        {"denied", {}, ExecAgentConsent::denied, {"lumorra: connection refused in Lumorra.", 77}, {"confirmTerminal"}, std::nullopt},
        {"unavailable", {"new"}, ExecAgentConsent::unavailable, {refused, 77}, {"confirmTerminal"}, std::nullopt},
        {"recent request", {}, ExecAgentConsent::recentRequest,
         {"lumorra: another connection request was just made. Answer it, or try again in a minute.", 77}, {"confirmTerminal"},
         std::nullopt},
        {"abandoned", {}, ExecAgentConsent::abandoned, {"lumorra: the confirmation closed without an answer.", 77},
         {"confirmTerminal"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.deps.confirmTerminal = [&f, &c](const std::vector<std::string>& words) {
            // The confirmation must receive the user's words without the leading `lumorra-tui`.
            EXPECT_EQ(words, c.words);
            f.asked.push_back("confirmTerminal");
            return c.consent;
        };
        // Replaces the default that logs its call, so `asked` holds just the confirmation and
        // token entries this table lists.
        f.deps.resolveRuntime = [&f](auto&) { return std::optional(std::pair{f.paths, std::string("/real/node")}); };
        // Built by a lambda called on the spot, because a braced list cannot take in the contents
        // of `c.words`.
        EXPECT_EQ(f.launch([&] {
                      std::vector<std::string> words{"lumorra-tui"};
                      words.insert(words.end(), c.words.begin(), c.words.end());
                      return words;
                  }(),
                           {{"TERM", "xterm"}, {"HOME", "/elsewhere"}}),
                  c.failure);
        EXPECT_EQ(f.asked, c.asked);
        // An ASSERT, so that a mismatch stops the test before either optional is dereferenced
        // below.
        ASSERT_EQ(f.handover.has_value(), c.secrets.has_value());
        if (!f.handover) continue;
        EXPECT_EQ(f.handover->secrets, *c.secrets);
        EXPECT_EQ(f.handover->executable, "/real/node");
        EXPECT_EQ(f.handover->arguments, ExecAgentTerminalClient::arguments(f.paths, c.words));
        // `TERM` survives sanitizing, while the inherited `HOME` gives way to the account's.
        EXPECT_EQ(f.handover->environment.at("TERM"), "xterm");
        EXPECT_EQ(f.handover->environment.at("HOME"), "/home/u");
    }
}

// With no further words each row passes the allowed confirmation, so the failure comes from the
// changed answer. A runtime whose entry is unusable is reported just like a missing one, with 78,
// while token problems give 75.
TEST(ExecAgentLauncherLaunch, TerminalClientFailures) {
    const ExecAgentFailure missing{"lumorra: Lumorra computer runtime missing; open Lumorra to reinstall it.", 78};
    const struct {
        const char* name;
        std::function<void(ExecAgentDependencies&)> change;
        ExecAgentFailure failure;
    } cases[] = {
        {"no runtime", [](auto& d) { d.resolveRuntime = [](auto&) { return std::optional<std::pair<HarnessRuntimePaths, std::string>>(); }; },
         missing},
        {"entry unusable", [](auto& d) { d.tuiEntryIsUsable = [](auto&) { return false; }; }, missing},
        {"no stored token", [](auto& d) { d.storedLocalToken = [](auto&) { return std::optional<std::string>(); }; },
         {"lumorra: local token unavailable", 75}},
        {"token too large", [](auto& d) { d.storedLocalToken = [](auto&) { return std::optional(std::string(8'200, 'L')); }; },
         {"lumorra: could not hand over secrets", 75}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.change(f.deps);
        EXPECT_EQ(f.launch({"lumorra-tui"}), c.failure);
        EXPECT_FALSE(f.handover);
    }
}

TEST(ExecAgentLauncherLaunch, BrowserHostGetsOnlyTheDerivedTokenOfTheStoredOne) {
    const std::string origin = ExecAgentLauncher::browserExtensionOrigins().front();
    Fixture f;
    // The shared fixture gives no answer for this question, so each browser host test that should
    // get past it has to supply one.
    f.deps.browserHostEntryIsUsable = [](const HarnessRuntimePaths&) { return true; };
    EXPECT_EQ(f.launch({"browser-host", origin}), (ExecAgentFailure{"exec", 71}));
    ASSERT_TRUE(f.handover);
    EXPECT_EQ(f.handover->executable, "/real/node");
    // The first argument is `paths.node` although the executable is "/real/node"; the origin is
    // passed on as the last argument.
    EXPECT_EQ(f.handover->arguments, (std::vector<std::string>{f.paths.node, "--disable-sigusr1", f.paths.browserHost, origin}));
    // Compared as a whole map, so one extra variable reaching the browser host would fail the
    // test.
    EXPECT_EQ(f.handover->environment, (Environment{{"LANG", "C"},
                                                    {"HOME", "/home/u"},
                                                    {"USER", "u"},
                                                    {"LOGNAME", "u"},
                                                    {"PATH", f.paths.runtimeBin + ":/usr/bin:/bin"},
                                                    {"LUMORRA_SECRETS_FD", "3"}}));
    // Compared as text, so the derived token must be the sole member: neither the stored token
    // itself nor the access token may appear.
    EXPECT_EQ(f.handover->secrets, nlohmann::json({{"localToken", ExecAgentBrowserHost::token(stored)}}).dump());
    // Only the stored token was read: nothing minted or rotated.
    EXPECT_EQ(f.asked, (std::vector<std::string>{"resolveRuntime /home/u/.lumorra/computer-harness", "storedLocalToken"}));
}

TEST(ExecAgentLauncherLaunch, BrowserHostFailures) {
    const std::string origin = ExecAgentLauncher::browserExtensionOrigins().front();
    const ExecAgentFailure missing{"browser-host: Lumorra computer runtime missing; open Lumorra to reinstall it.", 78};
    const struct {
        const char* name;
        bool resolves;
        bool entryUsable;
        std::optional<std::string> token;
        ExecAgentFailure failure;
    } cases[] = {
        {"no runtime", false, true, stored, missing},
        {"unusable entry", true, false, stored, missing},
        {"no stored token", true, true, std::nullopt, {"browser-host: credential unavailable; open Lumorra.", 75}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (!c.resolves) f.deps.resolveRuntime = [](const std::filesystem::path&) { return std::optional<std::pair<HarnessRuntimePaths, std::string>>(); };
        f.deps.browserHostEntryIsUsable = [&c](const HarnessRuntimePaths&) { return c.entryUsable; };
        f.deps.storedLocalToken = [&c](const std::filesystem::path&) { return c.token; };
        // Fails the test if it is called at all. The row without a stored token relies on this:
        // the launch must end with 75 and not fall back to `localToken`. `ADD_FAILURE` does not
        // leave the function, so a value still has to be returned.
        f.deps.localToken = [](const std::filesystem::path&, const std::filesystem::path&) -> std::optional<std::string> {
            ADD_FAILURE() << "the browser host minted a token";
            return "minted";
        };
        EXPECT_EQ(f.launch({"browser-host", origin}), c.failure);
        EXPECT_FALSE(f.handover);
    }
}

// The base constructor runs first, so the assignments here replace its launchd answer and add the
// Hermes ones.
struct HermesFixture : Fixture {
    const BridgeRuntimeLaunch runtime{"/hermes/versions/2/bin/node", "/hermes/versions/2/hermes-bridge/dist/main.js",
                                      std::nullopt, std::filesystem::path("/hermes/versions/2")};

    HermesFixture() {
        // Now just the Hermes label has pid 42. With this double a computer runtime launch would
        // get `unavailable`.
        deps.launchdJobPid = [](const std::string& label) {
            return label == "ai.lumorra.hermes-bridge" ? LaunchdJobPid::pid(42) : LaunchdJobPid::unavailable();
        };
        deps.resolveHermesRuntime = [this](const std::filesystem::path&) { return std::optional(runtime); };
        deps.hermesSecrets = [](const std::filesystem::path&) {
            // Whitespace around the relay token and an all-blank second value exercise the
            // clean-up: " relay-1\n" must arrive as "relay-1", and the blank one must not appear.
            return HermesBridgeSecretRead::secret({" relay-1\n", std::string("  ")});
        };
    }
};

TEST(ExecAgentLauncherLaunch, HermesBridgeHandsOverItsNormalisedSecrets) {
    HermesFixture f;
    EXPECT_EQ(f.launch({"hermes-bridge"}, {{"LANG", "C"}, {"PATH", "/inherited"}, {"HOME", "/elsewhere"}}),
              (ExecAgentFailure{"exec", 71}));
    ASSERT_TRUE(f.handover);
    EXPECT_EQ(f.handover->executable, f.runtime.node.string());
    EXPECT_EQ(f.handover->arguments,
              (std::vector<std::string>{f.runtime.node.string(), "--disable-sigusr1", f.runtime.entry.string()}));
    // The inherited `PATH` is replaced by a fixed list, and the configuration path is built from
    // the account's home, not from the inherited "/elsewhere".
    EXPECT_EQ(f.handover->environment, (Environment{{"LANG", "C"},
                                                    {"HOME", "/home/u"},
                                                    {"USER", "u"},
                                                    {"LOGNAME", "u"},
                                                    {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
                                                    {"HERMES_BRIDGE_CONFIG", "/home/u/.lumorra/hermes-bridge.json"},
                                                    {"LUMORRA_SECRETS_FD", "3"}}));
    // The blank key is left out.
    EXPECT_EQ(f.handover->secrets, R"({"relayToken":"relay-1"})");

    // Calls the payload builder directly for the case the launch above does not cover, with both
    // values present. " k " is trimmed to "k", and the text comparison fixes `apiKey` ahead of
    // `relayToken`.
    const auto both = ExecAgentHermesBridge::secretsPayload({"r", std::string(" k ")});
    ASSERT_TRUE(both);
    EXPECT_EQ(std::string(both->begin(), both->end()), R"({"apiKey":"k","relayToken":"r"})");
}

// The first four rows also have missing secrets, so they prove the order of the checks. For
// example, with pid 7 and no secrets the answer must be about the launchd job, not "not
// connected". Likewise the row without a runtime must report the runtime first.
TEST(ExecAgentLauncherLaunch, HermesBridgeStopsAtTheFirstFailingStep) {
    const ExecAgentFailure notByJob{"hermes-bridge: not started by its launchd job", 0};
    const struct {
        const char* name;
        LaunchdJobPid job;
        bool resolves;
        // Missing and unavailable are separate outcomes: the first means not connected and gives
        // 0, the second gives 75. A blank relay token fails even when the other value is present,
        // and one of 513 characters is refused as too long.
        HermesBridgeSecretRead secrets;
        ExecAgentFailure failure;
    } cases[] = {
        {"launchd unavailable", LaunchdJobPid::unavailable(), true, HermesBridgeSecretRead::missing(),
         {"hermes-bridge: launchd state unavailable", 75}},
        {"not running", LaunchdJobPid::notRunning(), true, HermesBridgeSecretRead::missing(), notByJob},
        {"another pid", LaunchdJobPid::pid(7), true, HermesBridgeSecretRead::missing(), notByJob},
        {"no runtime", LaunchdJobPid::pid(42), false, HermesBridgeSecretRead::missing(),
         {"hermes-bridge: runtime missing; open Lumorra to repair it.", 0}},
        {"not connected", LaunchdJobPid::pid(42), true, HermesBridgeSecretRead::missing(),
         {"hermes-bridge: not connected; open Lumorra to connect it.", 0}},
        {"store unavailable", LaunchdJobPid::pid(42), true, HermesBridgeSecretRead::unavailable(),
         {"hermes-bridge: credential unavailable", 75}},
        {"blank relay token", LaunchdJobPid::pid(42), true, HermesBridgeSecretRead::secret({"   ", std::string("key")}),
         {"hermes-bridge: could not hand over secrets", 75}},
        {"relay token too long", LaunchdJobPid::pid(42), true, HermesBridgeSecretRead::secret({std::string(513, 'r'), std::nullopt}),
         {"hermes-bridge: could not hand over secrets", 75}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HermesFixture f;
        // Answers the same for any label, since the row decides the job's state.
        f.deps.launchdJobPid = [&c](const std::string&) { return c.job; };
        if (!c.resolves) f.deps.resolveHermesRuntime = [](const std::filesystem::path&) { return std::optional<BridgeRuntimeLaunch>(); };
        f.deps.hermesSecrets = [&c](const std::filesystem::path&) { return c.secrets; };
        EXPECT_EQ(f.launch({"hermes-bridge"}), c.failure);
        EXPECT_FALSE(f.handover);
    }
}

// The hand-over words its failures with the name of the launch that asked for it.
TEST(ExecAgentLauncherLaunch, EachLaunchNamesItselfToTheHandOver) {
    const struct {
        const char* name;
        std::vector<std::string> words;
        // Not always the first word: `lumorra-tui` hands over under the name "lumorra", the same
        // prefix its failure messages carry.
        std::string launch;
    } cases[] = {
        {"computer runtime", {"computer-harness"}, "computer-harness"},
        {"terminal client", {"lumorra-tui", "--help"}, "lumorra"},
        {"browser host", {"browser-host", ExecAgentLauncher::browserExtensionOrigins().front()}, "browser-host"},
        {"Hermes bridge", {"hermes-bridge"}, "hermes-bridge"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Used for all four launches, as it has the Hermes answers on top of the shared ones.
        HermesFixture f;
        // Needed because the Hermes fixture gives pid 42 for its own label alone; without this the
        // computer runtime row would stop at the launchd check and never reach exec.
        f.deps.launchdJobPid = [](const std::string&) { return LaunchdJobPid::pid(42); };
        f.deps.browserHostEntryIsUsable = [](const HarnessRuntimePaths&) { return true; };
        EXPECT_EQ(f.launch(c.words), (ExecAgentFailure{"exec", 71}));
        ASSERT_TRUE(f.handover);
        EXPECT_EQ(f.handover->launch, c.launch);
    }
}

}  // namespace
}  // namespace lumorra::mackit
