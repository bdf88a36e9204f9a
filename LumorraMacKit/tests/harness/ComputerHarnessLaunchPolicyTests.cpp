/*
 * Pins the decisions behind installing and switching the harness runtime, mostly as tables of
 * inputs and expected answers. One group judges paths and versions, another reads launchctl print
 * text and runtime JSON to tell whether work is still going on. Those readings become verdicts
 * such as idle, busy, offline and unknown, and the install plan takes such a verdict to keep,
 * defer, abort or switch. Unclear input tends towards unknown or defer, so doubt does not
 * interrupt running work. The self-check test is the one that starts a process, and it needs a
 * node program.
 */
#include "LumorraMacKit/harness/ComputerHarnessLaunchPolicy.h"

#include "LumorraCore/process/Process.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Policy = ComputerHarnessLaunchPolicy;
using nlohmann::json;

TEST(ComputerHarnessLaunchPolicy, TheInstalledAppIsTheSystemsOrOneUsersApplicationsFolder) {
    // Exactly one folder may stand between /Users/ and /Applications. "ann" fits, while
    // "ann/work", an empty name and "ann/." do not. The end of the path must match in full as
    // well, so Lumorra2 is refused.
    const std::pair<const char*, bool> cases[] = {
        {"/Applications/Lumorra.app/Contents/MacOS/Lumorra", true},
        {"/Users/ann/Applications/Lumorra.app/Contents/MacOS/Lumorra", true},
        {"/Users/ann/work/Applications/Lumorra.app/Contents/MacOS/Lumorra", false},
        {"/Users//Applications/Lumorra.app/Contents/MacOS/Lumorra", false},
        {"/Users/ann/./Applications/Lumorra.app/Contents/MacOS/Lumorra", false},
        {"/Volumes/Lumorra/Applications/Lumorra.app/Contents/MacOS/Lumorra", false},
        {"/Users/ann/Applications/Lumorra.app/Contents/MacOS/Lumorra2", false},
    };
    for (const auto& [path, installed] : cases) EXPECT_EQ(Policy::isInstalledAppExecutable(path), installed) << path;
    // The installer's tests pass a place of their own.
    EXPECT_TRUE(Policy::isInstalledAppExecutable("/opt/L.app/x", "/opt/L.app/x"));
    // The second argument replaces the system place, and the per-user form is built from it:
    // /Users/ann followed by /opt/L.app/x.
    EXPECT_TRUE(Policy::isInstalledAppExecutable("/Users/ann/opt/L.app/x", "/opt/L.app/x"));
    // The version is appended as given, so "ab/c" becomes two folder levels.
    EXPECT_EQ(Policy::versionDirectory("/h", "ab/c"), fs::path("/h/.lumorra/computer-harness/runtime/versions/ab/c"));
}

// The arguments hold JavaScript source with paths inside string literals. A quote or backslash
// that was not escaped would end the literal early or change the path, so the result is both run
// in node and compared as text.
TEST(ComputerHarnessLaunchPolicy, TheSelfCheckKeepsAQuoteAndABackslashInsideOneLiteral) {
    lumorra::testing::TemporaryHome home;
    // This folder is never created, so loading it must fail, and the failure message shows which
    // path node really received.
    const std::string module = (home.path() / "no \"such\" \\ module").string();
    const std::vector<std::string> arguments = Policy::koffiSelfCheckArguments(module, std::nullopt);
    // Stops here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0], "-e");
    // Skipping returns from the test, so the text comparison at its end also runs just where node
    // is present.
    if (!fs::exists(LUMORRA_NODE_PROGRAM)) GTEST_SKIP() << "no node at " << LUMORRA_NODE_PROGRAM;
    core::ProcessSpec spec;
    spec.executable = LUMORRA_NODE_PROGRAM;
    spec.arguments = arguments;
    // Bounds the blocking call, so a node that hangs cannot hold up the test run without end.
    spec.timeout = std::chrono::seconds(60);
    const core::ProcessResult result = core::runProcessBlocking(spec);
    // The script's rejection handler writes the message to standard error and exits with 1.
    EXPECT_EQ(result.status, 1);
    const std::string error(result.standardError.begin(), result.standardError.end());
    // The failure names the module exactly as given.
    EXPECT_NE(error.find("'" + module + "'"), std::string::npos) << error;

    // The path a\b must appear in the script as "a\\b", and the C++ literal below doubles each
    // backslash once more. With an origin given, the script also imports it after the require. The
    // leading Promise.resolve().then turns an exception thrown by require into a rejection, so one
    // handler deals with both steps.
    const std::vector<std::string> withOrigin = Policy::koffiSelfCheckArguments("a\\b", "file:///x/\"y\".mjs");
    EXPECT_EQ(withOrigin[1],
              "Promise.resolve().then(()=>require(\"a\\\\b\")).then(()=>import(\"file:///x/\\\"y\\\".mjs\"))"
              ".then(()=>process.exit(0),e=>{process.stderr.write(String(e&&e.message||e));process.exit(1)})");
}

// Three things must hold together: a state that means stopped, no pid line, and a last exit code
// that is a number. Lacking one of them, the job is not known to have exited.
TEST(ComputerHarnessLaunchPolicy, AJobHasExitedOnlyWithoutAProcessAndWithANumericExitCode) {
    // Wraps the lines in a block like launchctl's; the last text case leaves the block out to show
    // that it is not required.
    const auto print = [](const std::string& body) { return std::optional<std::string>("gui/501/x = {\n" + body + "}\n"); };
    // Signs are allowed in the code, so -9 and +1 count, but "(never exited)" and a blank do not.
    // "spawn scheduled" is no stopped state by itself, yet a "job state = exited" line beside it
    // is enough. Carriage returns and the U+2028 separator end a line too.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {print("\tstate = not running\n\tlast exit code = 0\n"), true},
        {print("\tstate = waiting\n\tlast exit code = -9\n"), true},
        {print("\tstate = exited\n\tlast exit code = +1\n"), true},
        {print("\tstate = not running\n\tlast exit code = (never exited)\n"), false},
        {print("\tstate = not running\n\tlast exit code = \n"), false},
        {print("\tstate = not running\n\tpid = 12\n\tlast exit code = 0\n"), false},
        {print("\tstate = running\n\tlast exit code = 0\n"), false},
        {print("\tstate = spawn scheduled\n\tlast exit code = 0\n"), false},
        {print("\tstate = spawn scheduled\n\tlast exit code = 0\n\tjob state = exited\n"), true},
        {print("\tlast exit code = 0\n"), false},
        {print("\tstate = waiting\n"), false},
        {std::optional<std::string>("state = waiting\r\nlast exit code = 0\xE2\x80\xA8"), true},
        {std::nullopt, false},
    };
    for (const auto& [text, exited] : cases) EXPECT_EQ(Policy::launchdKnownExited(text), exited) << text.value_or("(none)");
}

TEST(ComputerHarnessLaunchPolicy, TheDrainVerdictOfOneRuntimeAnswer) {
    // A version 2 answer that is idle in full: the state says so and the three live flags are
    // present and false.
    const json idleV2 = {{"ok", true},
                         {"protocolVersion", 2},
                         {"runtime", {{"state", "idle"}, {"liveTurn", false}, {"liveInteraction", false}, {"liveJob", false}}}};
    // Dropping one flag must turn idle into unknown, because a missing flag does not prove that no
    // job is running.
    json withoutLiveJob = idleV2;
    withoutLiveJob["runtime"].erase("liveJob");
    // Status 0 without a body means offline, but status 0 with a body is contradictory and gives
    // unknown. Signs of work are enough for busy even where "ok" is absent, as with
    // waiting-approval, whereas idle needs more proof: "ok" must be the boolean true, not the text
    // "true". An inflight entry may be missing or an empty array; null or a filled array makes the
    // answer unknown.
    const struct {
        int status;
        std::optional<json> body;
        const char* verdict;
    } cases[] = {
        {0, std::nullopt, "offline"},
        {0, json::object(), "unknown"},
        {200, std::nullopt, "unknown"},
        {503, json{{"ok", true}}, "unknown"},
        {200, json{{"ok", false}, {"activity", "idle"}}, "unknown"},
        {200, json{{"ok", true}, {"runtime", {{"state", "stopping"}}}}, "busy"},
        {200, json{{"ok", true}, {"liveJob", true}}, "busy"},
        {200, json{{"runtime", {{"state", "waiting-approval"}}}}, "busy"},
        {200, idleV2, "idle"},
        {200, withoutLiveJob, "unknown"},
        {200, json{{"ok", true}, {"activity", "idle"}}, "idle"},
        {200, json{{"ok", true}, {"activity", "idle"}, {"inflight", json::array()}}, "idle"},
        {200, json{{"ok", true}, {"activity", "idle"}, {"inflight", nullptr}}, "unknown"},
        {200, json{{"ok", true}, {"activity", "idle"}, {"inflight", {1}}}, "unknown"},
        {200, json{{"ok", true}, {"activity", "working"}}, "busy"},
        {200, json{{"ok", "true"}, {"activity", "idle"}}, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Policy::drainProbeVerdict(c.status, c.body), c.verdict) << c.status << " " << (c.body ? c.body->dump() : "none");

    using Probe = Policy::DrainProbe;
    // With nothing asked there is nothing running, so an empty sequence is offline.
    EXPECT_EQ(Policy::drainProbeSequence({}), "offline");
    EXPECT_EQ(Policy::drainProbeSequence({Probe{"/v2/runtime", 0, std::nullopt}, Probe{"/v2/runtime", 0, std::nullopt}}), "offline");
    // The answer from /state is not counted here, so its "working" does not make the sequence
    // busy.
    EXPECT_EQ(Policy::drainProbeSequence({Probe{"/state", 200, json{{"ok", true}, {"activity", "working"}}}}), "offline");
    // Offline answers are passed over and the first other verdict decides. Here the second probe
    // gives idle, and the busy answer after it changes nothing.
    EXPECT_EQ(Policy::drainProbeSequence({Probe{"/v2/runtime", 0, std::nullopt}, Probe{"tcp/v2/runtime", 200, idleV2},
                                          Probe{"/v2/runtime", 200, json{{"liveJob", true}}}}),
              "idle");
    // An unknown verdict also ends the search: the 500 comes first, so the idle answer behind it
    // is not used.
    EXPECT_EQ(Policy::drainProbeSequence({Probe{"/v2/runtime", 500, std::nullopt}, Probe{"/v2/runtime", 200, idleV2}}), "unknown");
}

TEST(ComputerHarnessLaunchPolicy, AnOlderRuntimeIsJudgedByItsStateAnswer) {
    // Baseline that passes each check. The cases below change one thing at a time, so a different
    // verdict can be traced to that change.
    const json idle = {{"ok", true}, {"machineId", "m"}, {"sessionCount", 0}, {"updatedAt", 1.5}, {"activity", "idle"}};
    // Fixes the expected machine id to "m"; the two cases about another or an empty id call the
    // function directly.
    const auto verdict = [](const std::optional<std::string>& active, int runtime, int capabilities, int stateStatus,
                            const std::optional<json>& state) {
        return Policy::legacyDrainVerdict(active, runtime, capabilities, stateStatus, state, "m");
    };
    // Idle needs no active version, 404 from both newer endpoints, 200 from the state request and
    // a well-formed state for this machine.
    EXPECT_EQ(verdict(std::nullopt, 404, 404, 200, idle), "idle");
    json working = idle;
    working["activity"] = "working";
    EXPECT_EQ(verdict(std::nullopt, 404, 404, 200, working), "busy");
    json inflight = idle;
    inflight["inflight"] = {"turn"};
    EXPECT_EQ(verdict(std::nullopt, 404, 404, 200, inflight), "busy");
    // Null means nothing in flight here, unlike in drainProbeVerdict, where null makes the answer
    // unknown. A value of another kind, such as 3, is taken as work.
    inflight["inflight"] = nullptr;
    EXPECT_EQ(verdict(std::nullopt, 404, 404, 200, inflight), "idle");
    inflight["inflight"] = 3;
    EXPECT_EQ(verdict(std::nullopt, 404, 404, 200, inflight), "busy");
    // A recorded active version, or a runtime endpoint that answers 200, means this is not the
    // older runtime, so its state answer is not relied on.
    EXPECT_EQ(verdict("v1", 404, 404, 200, idle), "unknown");
    EXPECT_EQ(verdict(std::nullopt, 200, 404, 200, idle), "unknown");
    EXPECT_EQ(verdict(std::nullopt, 404, 404, 500, idle), "unknown");
    EXPECT_EQ(verdict(std::nullopt, 404, 404, 200, json::object()), "unknown");
    EXPECT_EQ(Policy::legacyDrainVerdict(std::nullopt, 404, 404, 200, idle, "other"), "unknown");
    EXPECT_EQ(Policy::legacyDrainVerdict(std::nullopt, 404, 404, 200, idle, ""), "unknown");
    // Bounds of the fields: sessionCount must be a whole number from zero up, so -1 and 1.5 fail,
    // while updatedAt may have a fraction but must be a number above zero.
    for (const auto& [key, value] : {std::pair<const char*, json>{"sessionCount", -1}, {"sessionCount", 1.5},
                                     {"updatedAt", 0}, {"updatedAt", "1"}, {"ok", false}}) {
        json changed = idle;
        changed[key] = value;
        EXPECT_EQ(verdict(std::nullopt, 404, 404, 200, changed), "unknown") << key;
    }
    // Without an activity there is no claim of idleness to accept, even with zero sessions.
    json quiet = idle;
    quiet.erase("activity");
    EXPECT_EQ(verdict(std::nullopt, 404, 404, 200, quiet), "unknown");
}

TEST(ComputerHarnessLaunchPolicy, TheInstallPlanKeepsDefersAbortsOrSwitches) {
    // With nothing prepared, or with the prepared version already active, the plan is keep even
    // while busy. Otherwise a failed self-check aborts when idle but defers when busy. A switch
    // needs a passed self-check, no live turn and a verdict of idle or offline. Offline with the
    // job still loaded defers, since the process may be starting or failing to answer.
    const struct {
        std::optional<std::string> active, prepared;
        bool selfCheck, liveTurn;
        const char* verdict;
        bool loaded;
        const char* plan;
    } cases[] = {
        {"a", "", true, false, "idle", false, "keep"},
        {"a", std::nullopt, false, true, "busy", true, "keep"},
        {"a", "b", false, false, "idle", false, "abort"},
        {"a", "b", false, false, "busy", false, "defer"},
        {"b", "b", true, false, "busy", false, "keep"},
        {"a", "b", true, false, "offline", false, "switch"},
        {std::nullopt, "b", true, false, "idle", false, "switch"},
        {"a", "b", true, false, "offline", true, "defer"},
        {"a", "b", true, true, "idle", false, "defer"},
        {"a", "b", true, false, "unknown", false, "defer"},
    };
    for (const auto& c : cases) {
        // The fifth and sixth arguments stay false throughout the table, so they cannot be the
        // cause of a defer here.
        EXPECT_EQ(Policy::planInstall(c.active, c.prepared, c.selfCheck, c.liveTurn, false, false, c.verdict, c.loaded), c.plan)
            << c.active.value_or("-") << " " << c.prepared.value_or("-") << " " << c.verdict;
    }
    // Each of those two flags defers by itself, although the verdict is idle and this would
    // otherwise be a switch.
    EXPECT_EQ(Policy::planInstall("a", "b", true, false, true, false, "idle", false), "defer");
    EXPECT_EQ(Policy::planInstall("a", "b", true, false, false, true, "idle", false), "defer");
}

TEST(ComputerHarnessLaunchPolicy, LiveWorkComesFromTheRuntimeObjectOnly) {
    // When a runtime object is present, values beside it are ignored, so the outer liveJob does
    // not count.
    EXPECT_EQ(Policy::liveWork(json{{"runtime", {{"state", "running"}}}, {"liveJob", true}}),
              (Policy::LiveWork{true, false, false}));
    // Without a runtime entry the answer itself is read, so both its state and its liveJob count.
    EXPECT_EQ(Policy::liveWork(json{{"state", "waiting-question"}, {"liveJob", true}}), (Policy::LiveWork{false, true, true}));
    // A runtime that is not an object gives no live work, and the number 1 is not accepted as a
    // true flag.
    EXPECT_EQ(Policy::liveWork(json{{"runtime", "x"}, {"liveTurn", 1}}), Policy::LiveWork{});
}

TEST(ComputerHarnessLaunchPolicy, ForbiddenProductPathsAndKeptVersions) {
    EXPECT_TRUE(Policy::isSignedAppNode("/Applications/Lumorra.app/Contents/Resources/AgentBridgeRuntime/bin/node"));
    // The comparison respects case, so a lower-case bundle name is not the app's node. The
    // forbidden paths below follow the same rule.
    EXPECT_FALSE(Policy::isSignedAppNode("/Applications/lumorra.app/Contents/Resources/AgentBridgeRuntime/bin/node"));
    EXPECT_TRUE(Policy::productPathIsForbidden("/Users/a/.npm-global/bin/node"));
    EXPECT_TRUE(Policy::productPathIsForbidden("/opt/homebrew/bin/node"));
    EXPECT_TRUE(Policy::productPathIsForbidden("/usr/local/bin/node"));
    EXPECT_TRUE(Policy::productPathIsForbidden("/x/Lumorra.app/AgentBridgeRuntime/node"));
    EXPECT_FALSE(Policy::productPathIsForbidden("/usr/bin/node"));
    EXPECT_FALSE(Policy::productPathIsForbidden("/USR/LOCAL/BIN/node"));
    // An empty or absent second version adds nothing, which keeps an empty name out of the set of
    // versions to keep.
    EXPECT_EQ(Policy::keepVersionIDs("a", ""), std::set<std::string>{"a"});
    EXPECT_EQ(Policy::keepVersionIDs("a", std::nullopt), std::set<std::string>{"a"});
    EXPECT_EQ(Policy::keepVersionIDs("a", "b"), (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace lumorra::mackit
