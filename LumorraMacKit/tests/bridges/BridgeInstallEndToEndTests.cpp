// One codex bridge's road through real processes: LumorraNative run from a temporary Lumorra.app, its
// bridge runtime made by tools/make-bridge-runtime, the jobs run by this test's own job supervisor in a
// temporary home. Nothing reaches the network. Every wait is for a process condition, with a bound that
// only keeps a broken run from hanging.
#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"
#include "LumorraMacKit/identity/MacPlatformHardware.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Hex.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildProcess;

constexpr std::chrono::seconds kBound{120};

const std::string kAccount = "user-e2e";
const std::string kCoordinator = "ai.lumorra.desktop-bridge";
const std::string kCodexJob = "ai.lumorra.desktop-bridge.codex";

// This computer as the credential store knows it (from the platform's UUID), which the account device
// file names too; a machine without one takes any well-formed id.
const std::string& thisComputer() {
    static const std::string id = MacPlatformHardware::platformUUID()
                                      ? ComputerIdentityProvenance::hardwareAccountDeviceId(*MacPlatformHardware::platformUUID())
                                      : "computer-" + std::string(64, 'a');
    return id;
}

std::string domain() { return "gui/" + std::to_string(::getuid()); }

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A bridge token for codex, issued to the test's account for this computer.
std::string codexToken() {
    const std::string claims =
        json{{"uid", kAccount}, {"targetDeviceId", thisComputer()}, {"jti", "jti-e2e-1"}, {"engine", "codex"}}.dump();
    return std::string(ComputerIdentityProvenance::personalAccessTokenPrefix) + "." +
           core::base64UrlEncode(std::span(reinterpret_cast<const std::uint8_t*>(claims.data()), claims.size())) +
           ".signature";
}

struct ProgramRun {
    int status = -1;
    std::string output;
    std::string error;
};

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    ChildProcess child(program, arguments);
    child.closeInput();
    ProgramRun run;
    run.output = child.readOutputToEnd(kBound);
    run.error = child.readErrorToEnd(kBound);
    run.status = child.wait();
    return run;
}

ProgramRun launchctl(const std::vector<std::string>& arguments) { return runProgram(LUMORRA_LAUNCHCTL_PROGRAM, arguments); }

// The job as the supervisor tells it; none when it is not loaded.
std::optional<json> loadedJob(const std::string& label) {
    const ProgramRun run = launchctl({"dictionary", domain() + "/" + label});
    if (run.status != 0) return std::nullopt;
    return json::parse(run.output);
}

std::optional<pid_t> runningPid(const std::string& label) {
    const std::optional<json> job = loadedJob(label);
    if (!job || !job->contains("PID")) return std::nullopt;
    return job->at("PID").get<pid_t>();
}

// The state letter of a process's entry in the kernel's process table; none once it is gone.
std::optional<char> processState(const fs::path& entry) {
    const std::string stat = readText(entry / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    return stat[close + 2];
}

// Ended, also when no one has reaped it yet (an orphan's new parent may never do so).
bool processGone(pid_t pid) {
    const std::optional<char> state = processState("/proc/" + std::to_string(pid));
    return !state || *state == 'Z';
}

// The live children of a process, from the kernel's process table.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const std::string stat = readText(entry.path() / "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent && state != "Z") children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

std::optional<pid_t> onlyChild(pid_t parent) {
    const std::vector<pid_t> children = childrenOf(parent);
    if (children.size() != 1) return std::nullopt;
    return children.front();
}

// Whether the job's process now runs `program`; a process that has just gone counts as not.
bool runsProgram(const std::string& label, const fs::path& program) {
    const std::optional<pid_t> pid = runningPid(label);
    std::error_code error;
    return pid && fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe", error) == program;
}

// LumorraNative --serve over pipes, as the UI shell drives it.
class Server {
public:
    Server(const std::string& program, const ChildProcess::Options& options)
        : child_(program, {"--serve"}, options) {}

    // The reply to one request ({"result": ...} or {"error": ...}); the events that came before it are kept.
    json call(const std::string& method, const json& params = json::object()) {
        const int id = ++lastId_;
        const std::string line = json{{"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
        EXPECT_TRUE(child_.write(line)) << method;
        for (;;) {
            const std::optional<std::string> got = child_.readLine(kBound);
            if (!got) {
                ADD_FAILURE() << method << ": no reply";
                return json{{"error", "no reply"}};
            }
            json message = json::parse(*got);
            if (message.contains("event")) {
                events_.push_back(std::move(message));
                continue;
            }
            if (message.value("id", 0) == id) {
                message.erase("id");
                return message;
            }
        }
    }

    std::vector<json> takeEvents() { return std::exchange(events_, {}); }
    ChildProcess& child() { return child_; }

private:
    ChildProcess child_;
    int lastId_ = 0;
    std::vector<json> events_;
};

class BridgeInstallEndToEnd : public ::testing::Test {
protected:
    BridgeInstallEndToEnd() {
        ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");
        if (const char* previous = std::getenv("XDG_RUNTIME_DIR")) previousRuntime_ = previous;
        fs::create_directories(runtimeRoot_);
        fs::permissions(runtimeRoot_, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtimeRoot_.c_str(), 1);

        // This computer's account device id, as the identity store imports it.
        fs::create_directories(home_.path() / ".lumorra");
        std::ofstream(home_.path() / ".lumorra/account-device.json") << json{{"accountDeviceId", thisComputer()}}.dump();

        // <apps>/Lumorra.app/Contents/MacOS/LumorraNative with <apps>/bin/lumorra-launchctl beside it.
        fs::create_directories(app_ / "Contents/MacOS");
        // A link where the file system allows one: the program finds its bundle by the path it runs from.
        std::error_code linked;
        fs::create_hard_link(LUMORRA_NATIVE_PROGRAM, app_ / "Contents/MacOS/LumorraNative", linked);
        if (linked) fs::copy_file(LUMORRA_NATIVE_PROGRAM, app_ / "Contents/MacOS/LumorraNative");
        fs::create_directories(apps_ / "bin");
        fs::create_symlink(LUMORRA_LAUNCHCTL_PROGRAM, apps_ / "bin/lumorra-launchctl");
        firstRuntime_ = makeRuntime("1.0.0");

        supervisor_ = std::make_unique<ChildProcess>(LUMORRA_LAUNCHD_PROGRAM, std::vector<std::string>{},
                                                     ChildProcess::Options{.endsWithTest = true});
        const std::optional<std::string> line = supervisor_->readLine(kBound);
        EXPECT_TRUE(line && line->starts_with("lumorra-launchd listening at ")) << line.value_or("(none)");
    }

    ~BridgeInstallEndToEnd() override {
        server_.reset();
        ::kill(supervisor_->pid(), SIGTERM);
        supervisor_->wait();
        if (previousRuntime_) {
            ::setenv("XDG_RUNTIME_DIR", previousRuntime_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }

    // The bundle's runtime, made anew; its version id.
    std::string makeRuntime(const std::string& version) {
        const ProgramRun run = runProgram(LUMORRA_NODE_PROGRAM, {LUMORRA_MAKE_BRIDGE_RUNTIME, app_.string(), "--version", version});
        EXPECT_EQ(run.status, 0) << run.error;
        const std::string manifest = readText(bundledRuntime() / "manifest.json");
        return core::hexEncode(
            core::Sha256::hash(std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size())));
    }

    Server& serve(const std::string& program, bool appOwnsBridges = false) {
        ChildProcess::Options options;
        if (appOwnsBridges) options.environment.emplace_back("LUMORRA_APP_OWNS_BRIDGES", "1");
        server_ = std::make_unique<Server>(program, options);
        return *server_;
    }
    Server& serveFromApp(bool appOwnsBridges = false) {
        return serve((app_ / "Contents/MacOS/LumorraNative").string(), appOwnsBridges);
    }

    // Installs codex and waits until both jobs run.
    void installCodex(Server& server) {
        const json reply = server.call("bridge.install", {{"engine", "codex"}, {"token", codexToken()}});
        ASSERT_TRUE(reply.contains("result")) << reply.dump();
        ASSERT_TRUE(reply["result"].is_null()) << reply.dump();
        ASSERT_TRUE(testing::eventually([] { return runningPid(kCodexJob) && runningPid(kCoordinator); }, kBound));
    }

    fs::path bundledRuntime() const { return app_ / "Contents/Resources/AgentBridgeRuntime"; }
    fs::path versions() const { return home_.path() / "Library/Application Support/Lumorra/AgentBridge/versions"; }
    fs::path dotLumorra() const { return home_.path() / ".lumorra"; }
    fs::path logs() const { return home_.path() / "Library/Application Support/Lumorra/AgentBridge/logs"; }
    fs::path storedCredential() const {
        return home_.path() / "Library/Application Support/Lumorra/Development/BridgeCredentials/codex/credential";
    }

    bool logHas(const std::string& file, const std::string& text) const {
        return readText(logs() / file).find(text) != std::string::npos;
    }

    testing::TemporaryHome home_;
    std::optional<std::string> previousRuntime_;
    fs::path runtimeRoot_ = home_.path() / "run";
    fs::path apps_ = home_.path() / "Apps";
    fs::path app_ = apps_ / "Lumorra.app";
    std::string firstRuntime_;
    std::unique_ptr<ChildProcess> supervisor_;
    std::unique_ptr<Server> server_;
};

TEST_F(BridgeInstallEndToEnd, InstallRunsCodexAndTheCoordinatorFromAVersionedCopyOfTheBundledRuntime) {
    Server& server = serveFromApp();
    const std::string& id = firstRuntime_;
    const json reply = server.call("bridge.install", {{"engine", "codex"}, {"token", codexToken()}});
    ASSERT_EQ(reply, (json{{"result", nullptr}}));
    const std::vector<json> events = server.takeEvents();
    ASSERT_FALSE(events.empty());
    for (const json& event : events) {
        EXPECT_EQ(event["event"], "bridge.progress");
        EXPECT_EQ(event["data"]["engine"], "codex");
    }

    // The configuration: the relay, the ids and, in a development build, the token.
    const json config = json::parse(readText(dotLumorra() / "codex-bridge.json"));
    EXPECT_TRUE(config["url"].get<std::string>().starts_with("wss://")) << config.dump();
    EXPECT_FALSE(config["bridgeId"].get<std::string>().empty());
    EXPECT_EQ(config["accountDeviceId"], thisComputer());
    EXPECT_EQ(config["token"], codexToken());
    EXPECT_EQ(readText(dotLumorra() / "desktop-managed-engines.json"), "{\"engines\":[\"codex\"]}\n");

    // Both jobs run the copy's own node on the copy's script, never the bundle's.
    const fs::path version = versions() / id;
    EXPECT_EQ(fs::read_symlink(versions().parent_path() / "current"), fs::path("versions") / id);
    const std::string node = (version / "bin/node").string();
    const std::string script = (version / "desktop-bridge/dist/main.js").string();
    const struct {
        std::string label;
        std::vector<std::string> arguments;
        std::string log;
        std::string startLine;
    } jobs[] = {
        {kCodexJob, {node, script, "supervisor", "--engine", "codex"}, "codex-service.log",
         "desktop-bridge supervisor started pid="},
        {kCoordinator, {node, script, "coordinator"}, "service.log", "desktop-bridge coordinator started pid="},
    };
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.label);
        ASSERT_TRUE(testing::eventually([&] { return runningPid(job.label).has_value(); }, kBound));
        const json loaded = *loadedJob(job.label);
        EXPECT_EQ(loaded["ProgramArguments"].get<std::vector<std::string>>(), job.arguments);
        EXPECT_EQ(loaded["EnvironmentVariables"]["LUMORRA_MANAGED_ENGINES_FILE"],
                  (dotLumorra() / "desktop-managed-engines.json").string());
        // A kickstart of the coordinator may still be replacing its process: the current one is asked each time.
        EXPECT_TRUE(testing::eventually([&] { return runsProgram(job.label, node); }, kBound));
        EXPECT_TRUE(testing::eventually([&] { return logHas(job.log, job.startLine); }, kBound)) << readText(logs() / job.log);
    }
    // The runtime follows the managed engines file: the coordinator may have started before codex was in it.
    EXPECT_TRUE(testing::eventually([&] { return logHas("codex-service.log", "engine=codex managed=yes"); }, kBound));
    EXPECT_TRUE(testing::eventually([&] { return logHas("service.log", "engines=codex "); }, kBound))
        << readText(logs() / "service.log");

    const json inspected = server.call("bridge.inspect");
    ASSERT_TRUE(inspected.contains("result")) << inspected.dump();
    EXPECT_EQ(inspected["result"]["codex"]["configExists"], true);
    EXPECT_EQ(inspected["result"]["codex"]["launcherExists"], true);
    EXPECT_EQ(inspected["result"]["claude"]["configExists"], false);
}

TEST_F(BridgeInstallEndToEnd, TheSupervisorRestartsAKilledCodexBridgeAndLeavesACleanlyEndedOneStopped) {
    Server& server = serveFromApp();
    ASSERT_NO_FATAL_FAILURE(installCodex(server));
    const pid_t supervisor = *runningPid(kCodexJob);
    // The bridge process the supervisor runs for codex, once it has said it started.
    const auto startedBridge = [&](std::optional<pid_t> previous) {
        std::optional<pid_t> bridge;
        const bool started = testing::eventually(
            [&] {
                bridge = onlyChild(supervisor);
                return bridge && bridge != previous &&
                       logHas("codex-service.log", "desktop-bridge engine started pid=" + std::to_string(*bridge) + " ");
            },
            kBound);
        EXPECT_TRUE(started) << readText(logs() / "codex-service.log");
        return started ? bridge : std::nullopt;
    };
    const std::optional<pid_t> first = startedBridge(std::nullopt);
    ASSERT_TRUE(first);

    ASSERT_EQ(::kill(*first, SIGKILL), 0);
    const std::optional<pid_t> second = startedBridge(first);
    ASSERT_TRUE(second);
    EXPECT_TRUE(logHas("codex-service.log", "engine=codex child signal=SIGKILL restarting"));

    // SIGTERM ends the bridge with status 0: the seat stays empty, the supervisor's job runs on.
    ASSERT_EQ(::kill(*second, SIGTERM), 0);
    ASSERT_TRUE(testing::eventually([&] { return logHas("codex-service.log", "engine=codex child status=0 left stopped"); },
                                    kBound))
        << readText(logs() / "codex-service.log");
    ASSERT_TRUE(testing::eventually([&] { return processGone(*second); }, kBound));
    EXPECT_EQ(childrenOf(supervisor), std::vector<pid_t>{});
    EXPECT_EQ(runningPid(kCodexJob), supervisor);
}

TEST_F(BridgeInstallEndToEnd, AppOwnedJobsStopForAQuitComeBackWhenItIsCancelledAndEndWithTheServer) {
    Server& server = serveFromApp(true);
    ASSERT_NO_FATAL_FAILURE(installCodex(server));
    EXPECT_TRUE(fs::exists(dotLumorra() / "desktop-bridge-jobs" / (kCodexJob + ".plist")));
    EXPECT_FALSE(fs::exists(home_.path() / "Library/LaunchAgents" / (kCodexJob + ".plist")));

    const json impact = server.call("bridge.quitImpact");
    ASSERT_TRUE(impact.contains("result")) << impact.dump();
    const std::vector<std::string> engines = impact["result"]["engines"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(engines.begin(), engines.end(), "codex"), engines.end()) << impact.dump();

    const pid_t before = *runningPid(kCodexJob);
    EXPECT_EQ(server.call("bridge.stopDesktopJobs", {{"timeoutMs", 10000}}), (json{{"result", nullptr}}));
    EXPECT_FALSE(loadedJob(kCodexJob));
    EXPECT_FALSE(loadedJob(kCoordinator));
    EXPECT_TRUE(testing::eventually([&] { return processGone(before); }, kBound));

    EXPECT_EQ(server.call("bridge.cancelPreparedQuit"), (json{{"result", nullptr}}));
    ASSERT_TRUE(testing::eventually([] { return runningPid(kCodexJob) && runningPid(kCoordinator); }, kBound));
    const pid_t restored = *runningPid(kCodexJob);

    // The end of the UI shell's input is the quit: the app's jobs go with the server.
    server.child().closeInput();
    EXPECT_EQ(server.child().wait(), 0);
    EXPECT_FALSE(loadedJob(kCodexJob));
    EXPECT_FALSE(loadedJob(kCoordinator));
    EXPECT_TRUE(testing::eventually([&] { return processGone(restored); }, kBound));
}

TEST_F(BridgeInstallEndToEnd, AProgramOutsideAnAppBundleHasNoRuntimeAndChangesNothing) {
    Server& server = serve(LUMORRA_NATIVE_PROGRAM);
    const json reply = server.call("bridge.install", {{"engine", "codex"}, {"token", codexToken()}});
    EXPECT_EQ(reply, (json{{"error", "bridge_install_failed:AgentBridgeInstallFailure.runtimeMissing"}}));
    EXPECT_FALSE(loadedJob(kCodexJob));
    EXPECT_FALSE(loadedJob(kCoordinator));
    EXPECT_FALSE(fs::exists(dotLumorra() / "codex-bridge.json"));
    EXPECT_FALSE(fs::exists(dotLumorra() / "desktop-managed-engines.json"));
    EXPECT_FALSE(fs::exists(versions()));
}

TEST_F(BridgeInstallEndToEnd, TheExecAgentOnlyEnginesNeedAProductionSignedAppAndWriteNothingWithout) {
    Server& server = serveFromApp();
    for (const std::string engine : {"kimi", "opencode", "antigravity", "qvt", "pi"}) {
        SCOPED_TRACE(engine);
        EXPECT_EQ(server.call("bridge.install", {{"engine", engine}, {"token", "relay-token"}}),
                  (json{{"error", "bridge_install_failed:AgentBridgeInstallFailure.runtimeMissing"}}));
        EXPECT_FALSE(loadedJob("ai.lumorra." + engine + "-bridge"));
        EXPECT_FALSE(fs::exists(dotLumorra() / (engine + "-bridge.json")));
        EXPECT_FALSE(fs::exists(home_.path() / ("Library/LaunchAgents/ai.lumorra." + engine + "-bridge.plist")));
    }
    EXPECT_FALSE(fs::exists(home_.path() / "Library/Application Support/Lumorra/Development/BridgeCredentials"));
    EXPECT_EQ(server.call("bridge.restartKimi"),
              (json{{"error", "bridge_restartKimi_failed:AgentBridgeInstallFailure.runtimeMissing"}}));
}

// Needs the manager's sign-out, sign-in, resume confirmation and disconnect, and the managed service start.
TEST_F(BridgeInstallEndToEnd, SignOutParksCodexSignInBringsItBackAndDisconnectRemovesIt) {
    Server& server = serveFromApp();
    ASSERT_NO_FATAL_FAILURE(installCodex(server));
    const pid_t installed = *runningPid(kCodexJob);

    ASSERT_EQ(server.call("bridge.signOut", {{"accountIdentifier", kAccount}}),
              (json{{"result", {{"engines", json::array({"codex"})}}}}));
    EXPECT_FALSE(loadedJob(kCodexJob));
    EXPECT_TRUE(testing::eventually([&] { return processGone(installed); }, kBound));
    EXPECT_EQ(readText(dotLumorra() / "codex-signed-out"), kAccount + "\n");
    EXPECT_EQ(readText(dotLumorra() / "desktop-managed-engines.json"), "{\"engines\":[]}\n");

    ASSERT_EQ(server.call("bridge.signIn", {{"accountIdentifier", kAccount}}),
              (json{{"result", {{"engines", json::array({"codex"})}, {"failed", json::array()}}}}));
    EXPECT_TRUE(testing::eventually([] { return runningPid(kCodexJob).has_value(); }, kBound));
    EXPECT_FALSE(fs::exists(dotLumorra() / "codex-signed-out"));
    EXPECT_EQ(readText(dotLumorra() / "desktop-managed-engines.json"), "{\"engines\":[\"codex\"]}\n");

    const pid_t resumed = *runningPid(kCodexJob);
    ASSERT_EQ(server.call("bridge.disconnect", {{"engine", "codex"}}), (json{{"result", nullptr}}));
    EXPECT_FALSE(loadedJob(kCodexJob));
    EXPECT_TRUE(testing::eventually([&] { return processGone(resumed); }, kBound));
    EXPECT_TRUE(fs::exists(dotLumorra() / "codex-explicitly-disconnected"));
    EXPECT_FALSE(fs::exists(storedCredential()));
    const json config = json::parse(readText(dotLumorra() / "codex-bridge.json"));
    EXPECT_FALSE(config.contains("token")) << config.dump();
    EXPECT_FALSE(config.contains("bridgeId")) << config.dump();
    EXPECT_EQ(readText(dotLumorra() / "desktop-managed-engines.json"), "{\"engines\":[]}\n");
}

TEST_F(BridgeInstallEndToEnd, GrokRunsThroughItsWrapperAndSignOutAndInStopAndStartIt) {
    Server& server = serveFromApp();
    const std::string claims = json{{"uid", kAccount}, {"targetDeviceId", thisComputer()}, {"engine", "grok"}}.dump();
    const std::string token = std::string(ComputerIdentityProvenance::personalAccessTokenPrefix) + "." +
                              core::base64UrlEncode(std::span(reinterpret_cast<const std::uint8_t*>(claims.data()),
                                                              claims.size())) +
                              ".signature";
    ASSERT_EQ(server.call("bridge.install", {{"engine", "grok"}, {"token", token}}), (json{{"result", nullptr}}));

    const fs::path wrapper = dotLumorra() / "bin/grok-bridge";
    const std::string runtime = bundledRuntime().string();
    EXPECT_EQ(readText(wrapper), "#!/bin/sh\nunset GROK_AGENT\nNODE='" + runtime + "/bin/node'\nCLI='" + runtime +
                                     "/cc-bridge/dist/cli.js'\nexport PATH='" + runtime +
                                     "/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin'\n"
                                     "exec \"$NODE\" \"$CLI\" grok-start");
    EXPECT_EQ(fs::status(wrapper).permissions() & fs::perms::mask, fs::perms(0755));
    const fs::path plist = home_.path() / "Library/LaunchAgents/ai.lumorra.grok-bridge.plist";
    std::string golden = readText(LUMORRA_GROK_PLIST_GOLDEN);
    for (std::size_t at; (at = golden.find("@HOME@")) != std::string::npos;) golden.replace(at, 6, home_.path().string());
    EXPECT_EQ(readText(plist), golden);
    const fs::path log = dotLumorra() / "grok-bridge.log";
    const auto started = [&] { return readText(log).find("cc-bridge grok-start started") != std::string::npos; };
    ASSERT_TRUE(testing::eventually(started, kBound)) << readText(dotLumorra() / "grok-bridge.err.log");
    const pid_t installed = *runningPid("ai.lumorra.grok-bridge");

    const json out = server.call("bridge.signOut", {{"accountIdentifier", kAccount}});
    ASSERT_TRUE(out.contains("result")) << out.dump();
    const json engines = out["result"]["engines"];
    EXPECT_NE(std::find(engines.begin(), engines.end(), json("grok")), engines.end()) << out.dump();
    EXPECT_FALSE(loadedJob("ai.lumorra.grok-bridge"));
    EXPECT_TRUE(testing::eventually([&] { return processGone(installed); }, kBound));
    EXPECT_EQ(readText(dotLumorra() / "grok-signed-out"), kAccount + "\n");
    EXPECT_FALSE(fs::exists(plist));
    EXPECT_EQ(readText(plist.string() + ".lumorra-signed-out"), golden);

    fs::remove(log);
    const json in = server.call("bridge.signIn", {{"accountIdentifier", "  USER-E2E\n"}});
    ASSERT_TRUE(in.contains("result")) << in.dump();
    EXPECT_TRUE(testing::eventually(started, kBound)) << in.dump();
    EXPECT_FALSE(fs::exists(dotLumorra() / "grok-signed-out"));
    EXPECT_EQ(readText(plist), golden);
}

// Needs the manager's runtime update preparation and activation.
TEST_F(BridgeInstallEndToEnd, ANewRuntimeInTheBundleIsPendingUntilPreparedAndActivated) {
    Server& server = serveFromApp();
    const std::string& first = firstRuntime_;
    ASSERT_NO_FATAL_FAILURE(installCodex(server));
    EXPECT_EQ(server.call("bridge.updateSnapshot")["result"]["codex"], (json{{"target", first}, {"running", first}}));

    const std::string second = makeRuntime("2.0.0");
    ASSERT_NE(second, first);
    EXPECT_EQ(server.call("bridge.updateSnapshot")["result"]["codex"], (json{{"target", second}, {"running", first}}));

    const json update = {{"engine", "codex"}, {"target", second}, {"account", kAccount}};
    ASSERT_EQ(server.call("bridge.prepareUpdate", update), (json{{"result", nullptr}}));
    EXPECT_TRUE(fs::is_directory(versions() / second));
    // Prepared, not yet activated: the job still runs its first copy.
    EXPECT_EQ(server.call("bridge.updateSnapshot")["result"]["codex"], (json{{"target", second}, {"running", first}}));

    ASSERT_EQ(server.call("bridge.activateUpdate", update), (json{{"result", nullptr}}));
    ASSERT_TRUE(testing::eventually([&] { return runsProgram(kCodexJob, versions() / second / "bin/node"); }, kBound));
    EXPECT_EQ(server.call("bridge.updateSnapshot")["result"]["codex"], (json{{"target", second}, {"running", second}}));
}

}  // namespace
}  // namespace lumorra::mackit
