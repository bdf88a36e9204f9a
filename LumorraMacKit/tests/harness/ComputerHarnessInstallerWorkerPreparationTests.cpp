/*
 * Exercises the worker that installs the computer runtime, points a link at the active version,
 * writes the launch agent's plist and starts the job through launchctl. Three fixtures run the
 * same prepare call with ever fewer doubles: scripted operations, then a real child process
 * answering requests, then a real job supervisor. A preparation carries a reading of the worker's
 * fence, and a sign-out moves that fence to cancel it. A restart-required marker on disk links one
 * preparation to the next, so an interrupted or failed launch is taken up again.
 */
#include "LumorraMacKit/harness/ComputerHarnessInstallerWorker.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraMacKit/bridges/AgentBridgeInstaller.h"
#include "LumorraMacKit/harness/ComputerHarnessLaunchAgent.h"
#include "LumorraMacKit/harness/ComputerHarnessLaunchPolicy.h"
#include "LumorraMacKit/harness/ComputerHarnessRuntimeError.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/harness/HarnessMethods.h"
#include "LumorraMacKit/server/NativeErrorCode.h"
#include "LumorraPlatform/testing/app/FakeProcessTable.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"
#include "tests/bridges/support/RecordingBridgeOwners.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

using namespace lumorra::mackit;
using namespace lumorra::testing;
using Worker = ComputerHarnessInstallerWorker;
using Json = nlohmann::json;
using lumorra::testing::TestTask;
namespace fs = std::filesystem;

namespace {

// The default executable for the scripted fixture; the refusal cases replace it with paths outside
// the installed location.
constexpr const char* installedApp = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";
const std::string cloud = "https://cloud.example";

// A file that can't be opened gives an empty string and no exception, so a missing file shows up
// as a failed comparison in the calling test.
std::string readText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The stream is a temporary and closes at the end of its statement, so the mode is set on a
// finished file. It replaces the mode that the umask left, giving owner read and write unless the
// caller asks for more.
void writeText(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, mode);
}

// Builds a token in the three-part JWT shape in which only the middle part carries data. The
// claims {"sub":"account-1"} are 19 bytes, which base64 turns into 28 characters ending in two
// padding signs; without them 26 remain.
std::string tokenFor(const std::string& account) {
    const std::string claims = Json{{"sub", account}}.dump();
    std::string part = lumorra::core::base64Encode(std::vector<std::uint8_t>(claims.begin(), claims.end()));
    while (!part.empty() && part.back() == '=') part.pop_back();
    // JWT parts use the URL-safe base64 alphabet, so the two characters that differ from plain
    // base64 are swapped.
    std::replace(part.begin(), part.end(), '+', '-');
    std::replace(part.begin(), part.end(), '/', '_');
    return "h." + part + ".s";
}

// The pid must match the one that the process-table tests list, since children are looked for
// under it.
const std::string runningPrint = "gui/1/ai.lumorra.computer-harness = {\n\targuments = {\n\t\t/app\n\t\t--exec-agent\n\t}\n"
                                 "\tstate = running\n\tpid = 4242\n}\n";
// Same arguments as the running job but no pid, so only the state and the exit code tell the two
// apart.
const std::string exitedPrint = "gui/1/ai.lumorra.computer-harness = {\n\targuments = {\n\t\t/app\n\t\t--exec-agent\n\t}\n"
                                "\tstate = not running\n\tlast exit code = 1\n}\n";
// Runs the shell wrapper instead of the app with --exec-agent; the argument list is what marks the
// job as the older one although its label is the same.
const std::string legacyPrint = "gui/1/ai.lumorra.computer-harness = {\n\targuments = {\n\t\t/bin/sh\n"
                                "\t\t/home/u/.lumorra/bin/computer-harness\n\t}\n\tstate = running\n\tpid = 4242\n}\n";

// The answer of a runtime with nothing to lose: all three live flags are false, so a preparation
// may stop it.
Json idleRuntime() {
    return {{"ok", true},
            {"protocolVersion", 2},
            {"observation", "connected"},
            {"runtime", {{"state", "idle"}, {"liveTurn", false}, {"liveInteraction", false}, {"liveJob", false}}}};
}

// Replaces the whole runtime object and keeps the envelope. One live flag is enough to make the
// runtime count as busy.
Json busyRuntime() {
    Json body = idleRuntime();
    body["runtime"] = {{"state", "running"}, {"liveTurn", true}, {"liveInteraction", false}, {"liveJob", false}};
    return body;
}

// The scripted fixture. Its paths are derived from home in their initialisers, so home has to stay
// the first member. Tests steer the worker by changing the fields, which the operations read at
// the time of each call.
struct Preparation : ::testing::Test {
    TemporaryHome home;
    fs::path harness = home.path() / ".lumorra" / "computer-harness";
    fs::path bundle = home.path() / "Lumorra.app" / "Contents" / "Resources" / "AgentBridgeRuntime";
    fs::path plist = DesktopBridgeJobs::plist(ComputerHarnessLaunchAgent::label, home.path());
    std::string token = tokenFor("account-1");
    std::string executable = installedApp;

    // The launchctl double: a loaded job answers "print" with 0, other calls with their scripted status.
    bool loaded = false;
    // Keyed by the launchctl subcommand; one that is not listed succeeds with 0.
    std::map<std::string, std::int32_t> statusOf;
    std::vector<std::vector<std::string>> launchctlCalls;
    // Runs before the double answers or changes its state, so a test sees the files exactly as
    // they are when launchctl is called, and can act in the middle of a preparation.
    std::function<void(const std::vector<std::string>&)> onLaunchctl;
    std::optional<std::string> print;
    // Keyed by path without the query. A path that is absent gets status 0 and no body, which the
    // worker reads as a runtime that is offline.
    std::map<std::string, Worker::LocalResult> answers;
    std::vector<std::string> posted;
    bool selfCheckOK = true;
    bool permitted = true;
    std::optional<std::string> localToken = std::string("local-1");
    std::shared_ptr<FakeProcessTable> processes = std::make_shared<FakeProcessTable>();
    // Declared last and so destroyed first, while the fields its operations reach through this are
    // still there.
    std::unique_ptr<Worker> worker;

    // The answers describe a healthy idle runtime that names machine-1, the machine the worker is
    // made for. They are given whether or not the job is loaded, so a test of an unready runtime
    // has to change them.
    void SetUp() override {
        makeBundle("1.0.0");
        answers["/v2/runtime"] = {200, idleRuntime()};
        answers["/state"] = {200, Json{{"ok", true}, {"machineId", "machine-1"}}};
        answers["/v2/notices"] = {200, Json{{"ok", true}}};
        worker = make(true);
    }

    // Starts from an empty folder so that nothing of the former version remains. A different
    // version in the manifest is enough for the tests to get a new release.
    void makeBundle(const std::string& version) {
        fs::remove_all(bundle);
        const fs::perms runnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
        writeText(bundle / "bin" / "node", "#!/bin/sh\n", runnable);
        writeText(bundle / "computer-harness" / "dist" / "cli.js", "// cli\n");
        writeText(bundle / "computer-harness" / "qvt" / "lib" / "bin.js", "// qvt\n");
        writeText(bundle / "manifest.json", Json{{"version", version}}.dump());
        // Has to come last, because the release is worked out from the finished bundle. From here
        // on the runtime double reports the new release, even while the older version is still the
        // active one.
        answers["/health"] = {200, Json{{"runtimeRelease", *ComputerHarnessLaunchPolicy::releaseID(bundle)}}};
    }

    std::string release() const { return *ComputerHarnessLaunchPolicy::releaseID(bundle); }

    // The executable is handed over here, so a test that changes it afterwards has to make a new
    // worker. Switches such as permitted and localToken reach an existing worker.
    std::unique_ptr<Worker> make(bool managesLaunchAgent) {
        return std::make_unique<Worker>(ComputerHarnessWorkerBasis{home.path(), nullptr, bundle, "machine-1",
                                                                          executable, managesLaunchAgent},
                                        operations());
    }

    // Every closure that uses the fixture captures this and not a copy of a field, so the worker
    // must not outlive the fixture.
    Worker::Operations operations() {
        Worker::Operations operations;
        operations.launchctl = [this](const std::vector<std::string>& arguments) {
            launchctlCalls.push_back(arguments);
            if (onLaunchctl) onLaunchctl(arguments);
            if (arguments.front() == "print") return loaded ? 0 : 113;
            // A scripted failure is returned without touching the loaded flag: bootstrap with
            // status 5 leaves the job unloaded, just as a refused launch would.
            const auto scripted = statusOf.find(arguments.front());
            const std::int32_t status = scripted == statusOf.end() ? 0 : scripted->second;
            if (status == 0 && arguments.front() == "bootstrap") loaded = true;
            if (status == 0 && arguments.front() == "bootout") loaded = false;
            return status;
        };
        // Keeps the printed text in step with the loaded flag: a job that isn't loaded has no
        // description, whatever a test left in print.
        operations.launchdOutput = [this] { return loaded ? print : std::nullopt; };
        operations.getJSON = [this](const std::string& url) {
            const std::string target = url.substr(url.find('/', 7));
            const auto found = answers.find(target.substr(0, target.find('?')));
            return found == answers.end() ? Worker::LocalResult{0, std::nullopt} : found->second;
        };
        operations.localToken = [this] { return localToken; };
        operations.rotateLocalTokenOnce = [] { return true; };
        operations.postAccountToken = [this](const std::string& posting) {
            posted.push_back(posting);
            return true;
        };
        operations.launchPermitted = [this] { return permitted; };
        // A folder passes only once it holds the runtime.
        operations.selfCheck = [this](const fs::path& version) {
            // Looking for the file proves that the worker checks a folder after filling it; a
            // check made too early would fail here even with selfCheckOK set.
            return selfCheckOK && fs::exists(version / "computer-harness" / "dist" / "cli.js");
        };
        operations.processTable = processes;
        return operations;
    }

    // Reads the fence at the moment of the call, so the preparation is current when it starts and
    // is cancelled only by a sign-out that comes later.
    bool prepare() { return worker->prepare(token, cloud, worker->fence().read()); }

    // Reads the link on disk, not the worker's memory, so it shows what a newly started job would
    // run.
    std::optional<std::string> active() const {
        return ComputerHarnessVersionStore::computerHarnessLinkedVersion(harness / "runtime" / "active");
    }

    // Leaves out print, which only asks and may be repeated freely. Tests that demand no contact
    // with launchctl at all look at launchctlCalls itself.
    std::vector<std::string> jobChanges() const {
        std::vector<std::string> changes;
        for (const auto& call : launchctlCalls) {
            if (call.front() != "print") changes.push_back(call.front());
        }
        return changes;
    }

    // Uses the same generator as the worker, so it pins which executable and log paths go in and
    // that the file is written unaltered, not the XML itself.
    std::string expectedPlist() const {
        return ComputerHarnessLaunchAgent::plist(executable, (home.path() / ".lumorra/computer-harness.log").string(),
                                                 (home.path() / ".lumorra/computer-harness.err.log").string());
    }
};

TEST_F(Preparation, FirstPreparationInstallsAndStartsTheJobAndTheSecondTakesTheQuickPath) {
    print = runningPrint;
    EXPECT_TRUE(prepare());

    EXPECT_EQ(active(), release());
    EXPECT_TRUE(fs::is_directory(harness / "runtime" / "versions" / release()));
    EXPECT_EQ(readText(plist), expectedPlist());
    // Written as the platform's JSON writer does: slashes escaped.
    std::string desktop = (home.path() / "Desktop").string();
    // The inserted backslash pushes the slash to at + 1, so the search resumes at at + 2; resuming
    // any earlier would find the same slash again. The path /a/b becomes \/a\/b.
    for (std::size_t at = desktop.find('/'); at != std::string::npos; at = desktop.find('/', at + 2)) desktop.insert(at, "\\");
    EXPECT_EQ(readText(harness / "grants.json"), "{\n  \"roots\": [\n    \"" + desktop + "\"\n  ]\n}\n");
    EXPECT_EQ(Json::parse(readText(harness / "config.json")),
              (Json{{"accountId", "account-1"}, {"machineId", "machine-1"}, {"url", cloud}}));
    // The marker must be gone after a successful start, or the next preparation would restart a
    // healthy job.
    EXPECT_FALSE(fs::exists(harness / "runtime" / "restart-required"));
    // No bootout comes first, because no job was loaded.
    ASSERT_EQ(jobChanges(), std::vector<std::string>{"bootstrap"});
    EXPECT_EQ(launchctlCalls.back(),
              (std::vector<std::string>{"bootstrap", "gui/" + std::to_string(::getuid()), plist.string()}));

    // Clearing the record makes the next check strict: with nothing changed, the second
    // preparation may not even ask launchctl to print the job.
    launchctlCalls.clear();
    EXPECT_TRUE(prepare());
    EXPECT_TRUE(launchctlCalls.empty());
}

TEST_F(Preparation, WithoutTheJobToManageOnlyAsksTheRunningRuntime) {
    // This worker may not touch launchd, so its answer rests on what the running runtime says
    // about itself.
    worker = make(false);
    EXPECT_TRUE(prepare());
    // A healthy runtime of another machine doesn't count as ready.
    answers["/state"] = {200, Json{{"ok", true}, {"machineId", "another-machine"}}};
    EXPECT_FALSE(prepare());
    EXPECT_TRUE(launchctlCalls.empty());
    EXPECT_FALSE(fs::exists(harness));
}

TEST_F(Preparation, LiveWorkDefersTheSwitchToANewBundle) {
    print = runningPrint;
    ASSERT_TRUE(prepare());
    // Taken before the bundle is rebuilt, since release() describes whichever bundle is there now.
    const std::string first = release();
    const std::string plistBefore = readText(plist);
    makeBundle("2.0.0");
    answers["/v2/runtime"] = {200, busyRuntime()};
    launchctlCalls.clear();

    EXPECT_FALSE(prepare());
    EXPECT_EQ(active(), first);
    EXPECT_EQ(readText(plist), plistBefore);
    // Installing the new version is allowed during live work, because it goes into a folder of its
    // own. What has to wait is the link, the plist and the job.
    EXPECT_TRUE(fs::is_directory(harness / "runtime" / "versions" / release()));
    EXPECT_TRUE(jobChanges().empty());

    // Once idle, the new version is switched to and the job restarted.
    answers["/v2/runtime"] = {200, idleRuntime()};
    EXPECT_TRUE(prepare());
    EXPECT_EQ(active(), release());
    EXPECT_EQ(jobChanges(), (std::vector<std::string>{"bootout", "bootstrap"}));
    // The pointer remembers the version that was switched away from.
    EXPECT_EQ(ComputerHarnessVersionStore::computerHarnessPointer(home.path())->previousCompatible, first);
}

TEST_F(Preparation, RefusalsCarryTheirCodeAndText) {
    // Pairs a single disturbance with the refusal it must cause. With writesNothing set, the
    // refusal has to come before the harness folder is created; unset, the folder is simply not
    // checked.
    struct Case {
        std::string name;
        std::function<void(Preparation&)> arrange;
        int code;
        std::string text;
        bool writesNothing;
    };
    const std::string moveText = "Move Lumorra to Applications to start the computer runtime; the existing launcher was kept.";
    const std::string bundleText = "The installed Lumorra application must include its matching computer runtime.";
    // The translocated path also ends in /Applications/Lumorra.app/Contents/MacOS/Lumorra, yet it
    // must get the advice to move the app and not the message about the bundle. Both share code 3,
    // so the text is needed to tell them apart.
    const std::vector<Case> cases = {
        {"no manifest", [](Preparation& p) { fs::remove(p.bundle / "manifest.json"); }, 3, bundleText, true},
        {"not the installed app", [](Preparation& p) { p.executable = "/Volumes/Lumorra/Lumorra.app/Contents/MacOS/Lumorra"; },
         3, bundleText, true},
        {"translocated", [](Preparation& p) { p.executable = "/Users/AppTranslocation/Applications/Lumorra.app/Contents/MacOS/Lumorra"; },
         3, moveText, false},
        {"self-check fails", [](Preparation& p) { p.selfCheckOK = false; }, 1,
         "Computer runtime self-check failed; the existing launcher was kept.", false},
        {"no local token", [](Preparation& p) { p.localToken.reset(); }, 4,
         "Computer runtime credential is unavailable; the existing launcher was kept.", false},
        {"launch not permitted", [](Preparation& p) { p.permitted = false; }, 6,
         "Lumorra cannot start the computer runtime yet; the existing launcher was kept.", false},
        {"bootstrap fails", [](Preparation& p) { p.statusOf["bootstrap"] = 5; }, 5,
         "Computer runtime launch failed (bootstrap, exit 5).", false},
    };
    // Each round puts back everything an earlier one may have changed, so it is a first
    // preparation again. The loaded flag needs no reset, since no case here gets a bootstrap
    // through. The bundle is rebuilt before arrange, which may delete its manifest, and the worker
    // is made after arrange, which may change the executable.
    for (const Case& c : cases) {
        fs::remove_all(harness);
        fs::remove_all(plist.parent_path());
        executable = installedApp;
        selfCheckOK = permitted = true;
        localToken = "local-1";
        statusOf.clear();
        makeBundle("1.0.0");
        c.arrange(*this);
        worker = make(true);
        try {
            prepare();
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const ComputerHarnessRuntimeError& error) {
            EXPECT_EQ(error.runtimeCode(), c.code) << c.name;
            EXPECT_EQ(error.text(), c.text) << c.name;
        }
        if (c.writesNothing) {
            EXPECT_FALSE(fs::exists(harness)) << c.name;
        }
        // Code 5 is the failed bootstrap, which needs the plist on disk before it can be tried.
        // Every other refusal must come before the plist is written.
        if (c.code != 5) {
            EXPECT_FALSE(fs::exists(plist)) << c.name;
        }
    }
}

TEST_F(Preparation, AFailedLaunchKeepsTheMarkerSoTheNextPreparationRestarts) {
    statusOf["bootstrap"] = 5;
    EXPECT_THROW(prepare(), ComputerHarnessRuntimeError);
    // The marker names the release whose launch is still owed.
    EXPECT_EQ(readText(harness / "runtime" / "restart-required"), release());

    statusOf.clear();
    launchctlCalls.clear();
    EXPECT_TRUE(prepare());
    // The failed bootstrap loaded nothing, so the retry has no job to stop and goes straight to
    // bootstrap.
    EXPECT_EQ(jobChanges(), std::vector<std::string>{"bootstrap"});
    EXPECT_FALSE(fs::exists(harness / "runtime" / "restart-required"));
}

TEST_F(Preparation, ALoadedJobIsLeftAloneUnlessLaunchdReportsItExited) {
    struct Case {
        std::string print;
        std::vector<std::string> changes;
    };
    // Both cases change only the account. A running job is left as it is, while an exited one is
    // started again with kickstart, since its loaded definition is still right.
    for (const Case& c : {Case{runningPrint, {}}, Case{exitedPrint, {"kickstart"}}}) {
        print = runningPrint;
        // Makes the job unloaded again, so the preparation that follows starts it afresh even in
        // the second round, where the files of the first are still in place.
        loaded = false;
        token = tokenFor("account-1");
        ASSERT_TRUE(prepare());
        // Another account: the configuration changes, the job's list does not.
        token = tokenFor("account-2");
        print = c.print;
        launchctlCalls.clear();
        // The result is left unasserted, because the cases are about the calls made to launchctl
        // and the saved account.
        prepare();
        EXPECT_EQ(jobChanges(), c.changes) << c.print;
        EXPECT_EQ(Json::parse(readText(harness / "config.json"))["accountId"], "account-2");
    }
}

TEST_F(Preparation, TakesOverFromTheLegacyJob) {
    // The older job is running before the worker has ever prepared anything, so the takeover
    // begins with a loaded label and no active version.
    loaded = true;
    print = legacyPrint;
    writeText(harness / "local-auth-token", "legacy");
    writeText(home.path() / ".lumorra" / "bin" / "computer-harness", "#!/bin/sh\n");
    // Filled at the moment of bootout, because the token is in the configuration only for part of
    // the takeover and can't be seen once prepare returns.
    std::optional<Json> configAtBootout;
    onLaunchctl = [&](const std::vector<std::string>& arguments) {
        if (arguments.front() == "bootout") configAtBootout = Json::parse(readText(harness / "config.json"));
        // From the bootstrap on, launchd has to describe the new job; the legacy text would make
        // the takeover look undone.
        if (arguments.front() == "bootstrap") print = runningPrint;
    };

    EXPECT_TRUE(prepare());
    ASSERT_TRUE(configAtBootout);
    // The token has to be saved before the old job is stopped, and the check after the takeover
    // shows that it is removed again.
    EXPECT_EQ((*configAtBootout)["token"], token);
    EXPECT_EQ(jobChanges(), (std::vector<std::string>{"bootout", "bootstrap"}));
    EXPECT_FALSE(Json::parse(readText(harness / "config.json")).contains("token"));
    EXPECT_FALSE(fs::exists(harness / "local-auth-token"));
    EXPECT_FALSE(fs::exists(home.path() / ".lumorra" / "bin" / "computer-harness"));
}

TEST_F(Preparation, SignOutDuringAPreparationCancelsIt) {
    std::thread signingOut;
    onLaunchctl = [&](const std::vector<std::string>& arguments) {
        // Lets the other subcommands pass, so the sign-out lands at the latest point, when the
        // files are written and the job is about to start.
        if (arguments.front() != "bootstrap") return;
        // Must be read before the thread starts. Read later, it might already be the moved value,
        // and the wait below would never see a change.
        const std::uint64_t before = worker->fence().read();
        // Needs a thread of its own: this callback runs inside the preparation, and the sign-out
        // waits for that preparation to end, so calling it here directly would leave each waiting
        // for the other.
        signingOut = std::thread([this] { worker->releaseIdentityAndSignOut(); });
        // The sign-out moves the fence first, then waits for the preparation to let go.
        EXPECT_TRUE(eventually([&] { return worker->fence().read() != before; })) << "the sign-out never moved the fence";
    };
    try {
        prepare();
        ADD_FAILURE() << "not cancelled";
    } catch (...) {
        EXPECT_TRUE(lumorra::core::isCancellation(std::current_exception()));
    }
    // If bootstrap was never reached, no thread was started and there is nothing to join.
    ASSERT_TRUE(signingOut.joinable());
    // The sign-out goes on after the preparation is cancelled, so its files and its posting may be
    // checked only once the thread has ended.
    signingOut.join();
    EXPECT_EQ(Json::parse(readText(harness / "config.json")), (Json{{"machineId", "machine-1"}, {"url", cloud}}));
    // Rewriting the configuration must keep it readable by its owner alone.
    EXPECT_EQ(fs::status(harness / "config.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The sign-out posts an empty token last, so a token posted earlier by the preparation can't
    // be the final word.
    EXPECT_EQ(posted.back(), "");
}

TEST_F(Preparation, HarnessPrepareAnswersThroughTheInstallersWorkerAndASignOutCancelsIt) {
    lumorra::core::Runtime runtime(0, 0);
    ManualClock clock(runtime);
    AgentBridgeInstaller::Options options;
    options.layout = AgentBridgeFileLayout{home.path()};
    options.serviceManager = std::make_shared<lumorra::mackit::testing::RecordingAgentBridgeServiceManager>();
    // The installer supplies its own basis, and the test overrides what ties it to this machine:
    // the bundle, the executable, the machine's name and whether the job is managed. The
    // operations are the fixture's, so the same scripted launchctl is in use.
    options.makeWorker = [this](const ComputerHarnessWorkerBasis& basis) {
        ComputerHarnessWorkerBasis managing = basis;
        managing.managesLaunchAgent = true;
        managing.runtimeDirectory = bundle;
        managing.appExecutable = executable;
        managing.machineId = "machine-1";
        return std::make_shared<Worker>(managing, operations());
    };
    const auto installer = std::make_shared<AgentBridgeInstaller>(runtime.blocking(), std::move(options));
    const NativeMethodTable table = HarnessMethods::handlers(
        [installer] { return installer; }, [] { return std::optional<std::string>(); },
        [] { return std::shared_ptr<NativeAppControlHosting>(); }, runtime.blocking());
    // Runs one method to its end by driving the runtime until it is idle. A failure is turned into
    // the code that a client would be sent, as a plain JSON value, so success and failure can be
    // compared in the same way.
    const auto call = [&](const std::string& method, NativeJSON params) {
        TestTask<NativeJSON> task(runtime.main(), table.at(method)(std::move(params), NativeEvents{[](auto, const auto&) {}}));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done()) << method;
        return task.error() ? NativeJSON(NativeErrorCode::replyCode(method, task.error())) : task.value();
    };
    const NativeJSON params = NativeJSON::Object{
        {"token", token}, {"cloudURL", lumorra::protocol::RemoteControlPlaneEndpoints::primaryURL()}};

    print = runningPrint;
    EXPECT_EQ(call("harness.prepare", params), NativeJSON(NativeJSON::Object{{"changed", true}}));
    EXPECT_EQ(jobChanges(), std::vector<std::string>{"bootstrap"});

    // A new bundle restarts the job; the sign-out comes while the old job is being stopped.
    makeBundle("2.0.0");
    onLaunchctl = [&](const std::vector<std::string>& arguments) {
        // Called from within the bootout, so the preparation has already stopped the old job and
        // finds itself cancelled before it can start the new one.
        if (arguments.front() == "bootout") installer->releaseComputerHarnessIdentityAndSignOut();
    };
    launchctlCalls.clear();
    EXPECT_EQ(call("harness.prepare", params),
              NativeJSON(NativeErrorCode::failedCode("harness.prepare", lumorra::core::cancellationError())));
    // A bootstrap after the bootout would start the runtime for an account that has just signed
    // out.
    EXPECT_EQ(jobChanges(), std::vector<std::string>{"bootout"});
    EXPECT_EQ(Json::parse(readText(harness / "config.json")),
              (Json{{"machineId", "machine-1"}, {"url", lumorra::protocol::RemoteControlPlaneEndpoints::primaryURL()}}));
    EXPECT_EQ(posted.back(), "");
    // The marker stays: the next preparation restarts the job.
    EXPECT_TRUE(fs::exists(harness / "runtime" / "restart-required"));
}

TEST_F(Preparation, TheLiveWorkProbeReadsTheRuntimeAndOlderRuntimes) {
    // The answers of a case replace the fixture's whole map, so a path a case doesn't name is
    // unreachable. The expected probe holds three flags and a word; whenever the state can't be
    // told, all three flags are true, so doubt counts as live work.
    struct Case {
        std::string name;
        std::map<std::string, Worker::LocalResult> answers;
        std::optional<std::string> existingActive;
        Worker::LiveWorkProbe expected;
    };
    // The state document of an older runtime. It carries no live flags, so idleness is drawn from
    // its activity together with the absence of child processes.
    const Json idleState{{"ok", true},         {"machineId", "machine-1"}, {"sessionCount", 0},
                         {"updatedAt", 1.5e9}, {"activity", "idle"},      {"inflight", Json::array()}};
    Json workingState = idleState;
    workingState["activity"] = "working";
    // The older route is taken step by step: /v2/runtime gives 404, then /v2/capabilities gives
    // 404, and only then is /state believed. If capabilities answers 200 the runtime isn't an
    // older one, so its missing /v2/runtime stays unknown. No connection at all means offline,
    // where nothing can be live.
    const std::vector<Case> cases = {
        {"idle", {{"/v2/runtime", {200, idleRuntime()}}}, std::nullopt, {false, false, false, "idle"}},
        {"busy", {{"/v2/runtime", {200, busyRuntime()}}}, std::nullopt, {true, false, false, "busy"}},
        {"offline", {}, std::nullopt, {false, false, false, "offline"}},
        {"unknown with a version", {{"/v2/runtime", {404, std::nullopt}}}, "v", {true, true, true, "unknown"}},
        {"unknown 500", {{"/v2/runtime", {500, std::nullopt}}}, std::nullopt, {true, true, true, "unknown"}},
        {"older with capabilities",
         {{"/v2/runtime", {404, std::nullopt}}, {"/v2/capabilities", {200, Json::object()}}},
         std::nullopt,
         {true, true, true, "unknown"}},
        {"older idle, no child process",
         {{"/v2/runtime", {404, std::nullopt}}, {"/v2/capabilities", {404, std::nullopt}}, {"/state", {200, idleState}}},
         std::nullopt,
         {false, false, false, "idle"}},
        {"older at work",
         {{"/v2/runtime", {404, std::nullopt}}, {"/v2/capabilities", {404, std::nullopt}}, {"/state", {200, workingState}}},
         std::nullopt,
         {true, false, false, "busy"}},
    };
    // The older idle case needs a running job with a known pid and a process table in which 4242
    // has no child.
    loaded = true;
    print = runningPrint;
    processes->listed = {1, 4242};
    processes->processes[1].record = lumorra::platform::ProcessRecord{.pid = 1, .parentPid = 0};
    processes->processes[4242].record = lumorra::platform::ProcessRecord{.pid = 4242, .parentPid = 1};
    for (const Case& c : cases) {
        answers = c.answers;
        EXPECT_EQ(worker->probeComputerHarnessLiveWork(c.existingActive), c.expected) << c.name;
    }
}

TEST_F(Preparation, TheLegacyWorkerStopsOnlyWithoutChildrenOrPendingApprovals) {
    loaded = true;
    print = runningPrint;
    processes->listed = {1, 4242};
    processes->processes[1].record = lumorra::platform::ProcessRecord{.pid = 1, .parentPid = 0};
    processes->processes[4242].record = lumorra::platform::ProcessRecord{.pid = 4242, .parentPid = 1};
    // There is no sessions folder yet, and no papers means no approval is pending.
    EXPECT_TRUE(worker->legacyComputerPapersPermitUpgrade());
    EXPECT_TRUE(worker->legacyComputerWorkerCanStop());

    // A process whose parent is 4242 is work the old job has started, so stopping the job would
    // cut it off.
    processes->listed.push_back(5000);
    processes->processes[5000].record = lumorra::platform::ProcessRecord{.pid = 5000, .parentPid = 4242};
    EXPECT_FALSE(worker->legacyComputerWorkerCanStop());
    // An empty list doesn't even contain the job itself, so it can't prove that there are no
    // children, and the answer has to be no.
    processes->listed.clear();
    EXPECT_FALSE(worker->legacyComputerWorkerCanStop());
    // Here the job has exited and printed no pid, so there is no process whose children could be
    // checked.
    processes->listed = {1};
    print = exitedPrint;
    EXPECT_FALSE(worker->legacyComputerWorkerCanStop());

    struct Paper {
        std::string file;
        std::string text;
        bool permits;
    };
    // Only .json files are judged, so the text file may hold anything. A null approval permits the
    // upgrade; a pending one forbids it, and so does a document that isn't an object, because it
    // can't be understood.
    const std::vector<Paper> papers = {
        {"a.json", R"({"pendingApproval":null})", true},
        {"notes.txt", "not json", true},
        {"b.json", R"({"pendingApproval":{"id":1}})", false},
        {"c.json", "[1]", false},
    };
    for (const Paper& paper : papers) {
        // Removes the previous paper, or one that forbids the upgrade would decide the later
        // rounds too.
        fs::remove_all(harness / "sessions");
        writeText(harness / "sessions" / paper.file, paper.text);
        EXPECT_EQ(worker->legacyComputerPapersPermitUpgrade(), paper.permits) << paper.file;
    }
}

// The bundle's runtime made by make-bridge-runtime, checked by the real node; the launchctl double's
// bootstrap runs the version's computer runtime stand-in, which answers on control.sock.
struct PreparationWithTheRuntime : ::testing::Test {
    TemporaryHome home;
    fs::path harness = home.path() / ".lumorra" / "computer-harness";
    fs::path app = home.path() / "Apps" / "Lumorra.app";
    fs::path executable = app / "Contents" / "MacOS" / "Lumorra";
    std::vector<std::vector<std::string>> launchctlCalls;
    // Stands for launchd's state as well: a null pointer means that no job is loaded.
    std::unique_ptr<ChildProcess> job;
    ManualClock clock;  // never advanced: every request waits for the stand-in's answer
    std::unique_ptr<Worker> worker;

    void SetUp() override {
        // A small node: the tool copies the executable into the bundle, and the store copies the bundle.
        const fs::path node = home.path() / "node";
        writeText(node, "#!/bin/sh\nexec \"" + std::string(LUMORRA_NODE_PROGRAM) + "\" \"$@\"\n", fs::perms::owner_all);
        makeRuntime("1.0.0");

        // The operations for requests, for posting the token and for the self-check are left unset
        // here, so the worker's own are used against the real files and process.
        Worker::Operations operations;
        operations.launchctl = [this](const std::vector<std::string>& arguments) {
            launchctlCalls.push_back(arguments);
            if (arguments.front() == "print") return job ? 0 : 113;
            // The bootout waits for the process to end, so a bootstrap that follows never meets
            // the old one.
            if (arguments.front() == "bootout") stopJob();
            if (arguments.front() == "bootstrap") startJob();
            return 0;
        };
        // Written with the pid of the real child, so what the worker reads about the job agrees
        // with the process that is running.
        operations.launchdOutput = [this]() -> std::optional<std::string> {
            if (!job) return std::nullopt;
            return "gui/1/ai.lumorra.computer-harness = {\n\targuments = {\n\t\t" + executable.string() +
                   "\n\t\t--exec-agent\n\t}\n\tstate = running\n\tpid = " + std::to_string(job->pid()) + "\n}\n";
        };
        operations.localToken = [] { return std::optional<std::string>("local-1"); };
        operations.rotateLocalTokenOnce = [] { return true; };
        operations.launchPermitted = [] { return true; };
        // The app lies in a temporary folder and not in /Applications, so its own executable has
        // to be named as the installed one.
        operations.installedAppExecutable = executable.string();
        operations.clock = &clock;
        worker = std::make_unique<Worker>(
            ComputerHarnessWorkerBasis{home.path(), nullptr, app / "Contents" / "Resources" / "AgentBridgeRuntime",
                                              "machine-1", executable.string(), true},
            std::move(operations));
    }

    // Ends the child even when a test stops early; it does nothing if no job was started.
    void TearDown() override { stopJob(); }

    // Builds over the same app folder, so a second call with another version acts as an update of
    // the installed app. The output is drained before the wait, because a tool with a full pipe
    // would not exit.
    void makeRuntime(const std::string& version) {
        ChildProcess tool(LUMORRA_NODE_PROGRAM, {LUMORRA_MAKE_BRIDGE_RUNTIME, app.string(), "--version", version, "--node",
                                                 (home.path() / "node").string()});
        tool.closeInput();
        tool.readOutputToEnd();
        const std::string error = tool.readErrorToEnd();
        ASSERT_EQ(tool.wait(), 0) << error;
    }

    std::optional<std::string> active() const {
        return ComputerHarnessVersionStore::computerHarnessLinkedVersion(harness / "runtime" / "active");
    }

    // Starts what the active link names, so the worker has to set the link before it calls
    // bootstrap.
    void startJob() {
        const fs::path version = harness / "runtime" / "versions" / *active();
        ChildProcess::Options options;
        options.environment.emplace_back("LUMORRA_HARNESS_ROOT", harness.string());
        job = std::make_unique<ChildProcess>((version / "bin" / "node").string(),
                                             std::vector<std::string>{(version / "computer-harness/dist/cli.js").string(), "start"},
                                             options);
        const std::optional<std::string> line = job->readLine();
        ASSERT_TRUE(line && line->starts_with("computer runtime stand-in on ")) << line.value_or("(none)");
    }

    // The wait reaps the child before the pointer is cleared, so print reports no job only after
    // the process has really gone.
    void stopJob() {
        if (!job) return;
        ::kill(job->pid(), SIGTERM);
        job->wait();
        job.reset();
    }

    std::vector<Json> requests() const {
        std::vector<Json> lines;
        std::istringstream log(readText(harness / "stand-in-requests.log"));
        for (std::string line; std::getline(log, line);) lines.push_back(Json::parse(line));
        return lines;
    }

    bool prepare(const std::string& token) { return worker->prepare(token, cloud, worker->fence().read()); }
};

TEST_F(PreparationWithTheRuntime, StartsTheCheckedVersionAndHandsItTheAccountToken) {
    const std::string token = tokenFor("account-1");
    ASSERT_TRUE(prepare(token));
    const std::string first = *active();
    EXPECT_EQ(first, *ComputerHarnessLaunchPolicy::releaseID(app / "Contents/Resources/AgentBridgeRuntime"));
    ASSERT_TRUE(job);
    EXPECT_EQ(requests().front()["target"], "/health");  // the readiness, once the job runs

    // The next preparation hands the new process the token and takes the quick path.
    launchctlCalls.clear();
    EXPECT_TRUE(prepare(token));
    EXPECT_TRUE(launchctlCalls.empty());
    const std::vector<Json> seen = requests();
    // Searched for by target, because readiness requests come before and after it and their number
    // isn't fixed.
    const auto posted = std::find_if(seen.begin(), seen.end(), [](const Json& r) { return r["target"] == "/account-token"; });
    ASSERT_NE(posted, seen.end());
    // The log holds the body as a string, so the JSON inside it is parsed a second time.
    EXPECT_EQ(Json::parse((*posted)["body"].get<std::string>()), (Json{{"token", token}}));

    // Busy with a new bundle: the new version is installed and checked, nothing else moves.
    writeText(harness / "stand-in-runtime.json",
              R"({"state":"running","liveTurn":true,"liveInteraction":false,"liveJob":false})");
    makeRuntime("2.0.0");
    // An unchanged pid later proves that the process was left running and not replaced by another
    // one of the same version.
    const pid_t running = job->pid();
    EXPECT_FALSE(prepare(token));
    EXPECT_EQ(active(), first);
    EXPECT_EQ(job->pid(), running);
    EXPECT_TRUE(fs::is_directory(harness / "runtime" / "versions" /
                                 *ComputerHarnessLaunchPolicy::releaseID(app / "Contents/Resources/AgentBridgeRuntime")));

    // Sign-out: the configuration forgets the account and the runtime is handed the empty token.
    worker->releaseIdentityAndSignOut();
    EXPECT_EQ(Json::parse(readText(harness / "config.json")), (Json{{"machineId", "machine-1"}, {"url", cloud}}));
    EXPECT_EQ(requests().back()["body"], R"({"token":""})");
}

TEST_F(PreparationWithTheRuntime, TheServerOfThisBuildOnlyAsksTheRunningRuntimeAndSignsNothingOut) {
    ASSERT_TRUE(prepare(tokenFor("account-1")));
    const std::string config = readText(harness / "config.json");
    // Marks where the log stood, so that only requests caused by the server are judged below.
    const std::size_t before = requests().size();

    ChildProcess::Options options;
    // Gives the server this home, and with it the configuration and the runtime's socket that the
    // first preparation left there.
    options.home = home.path().string();
    ChildProcess server(LUMORRA_NATIVE_PROGRAM, {"--serve"}, options);
    const std::string primary = lumorra::protocol::RemoteControlPlaneEndpoints::primaryURL();
    server.write(Json{{"id", 1},
                      {"method", "harness.prepare"},
                      {"params", {{"token", tokenFor("account-1")}, {"cloudURL", primary}}}}
                     .dump() +
                 "\n");
    // The runtime names "machine-1", not this process's machine: not ready (nor when a request runs out of time).
    EXPECT_EQ(Json::parse(server.readLine().value_or("null")), (Json{{"id", 1}, {"result", {{"changed", false}}}}));
    server.write("{\"id\":2,\"method\":\"harness.release\"}\n");
    EXPECT_EQ(server.readLine(), "{\"id\":2,\"result\":null}");
    // The end of its input is the server's signal to finish, and it must then exit with 0.
    server.closeInput();
    EXPECT_EQ(server.wait(), 0);

    // Readiness only: no release check, no token pushed, no install, and the sign-out leaves the runtime alone.
    // (The server bounds each request by the real clock, so how far the readiness got is not asserted.)
    const std::vector<Json> seen = requests();
    for (std::size_t i = before; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i]["target"] == "/v2/runtime" || seen[i]["target"] == "/state") << seen[i].dump();
    }
    EXPECT_EQ(readText(harness / "config.json"), config);
}

// The whole road: the worker writes the job and bootstraps it through the real lumorra-launchctl; the real
// lumorra-launchd runs `LumorraNative --exec-agent computer-harness` from a temporary bundle, which starts
// the installed version's runtime stand-in. nss_wrapper gives the agent this uid with the test's home.
struct PreparationUnderTheSupervisor : ::testing::Test {
    static constexpr const char* nssWrapper = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
    TemporaryHome home;
    fs::path database = home.path() / "db";  // short: the job supervisor's socket is made below it
    fs::path harness = database / ".lumorra" / "computer-harness";
    fs::path app = home.path() / "Apps" / "Lumorra.app";
    fs::path native = app / "Contents" / "MacOS" / "LumorraNative";
    fs::path bundle = app / "Contents" / "Resources" / "AgentBridgeRuntime";
    // The target that launchctl takes for an existing job; bootstrap takes only the gui/uid part
    // and a plist.
    std::string job = "gui/" + std::to_string(::getuid()) + "/ai.lumorra.computer-harness";
    std::unique_ptr<ChildProcess> supervisor;
    std::vector<std::string> launchctlCalls;
    // Called with the subcommand before the real launchctl runs, so a test can read the files as
    // they are at that step.
    std::function<void(const std::string&)> beforeLaunchctl;
    ManualClock clock;  // never advanced: every request waits for an answer or a refused connection
    std::unique_ptr<Worker> worker;

    struct Run {
        int status = -1;
        std::string output;
    };

    // `program arguments` under `env -i` with only the database and `extra` set.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& extra, const std::string& program,
                                        const std::vector<std::string>& arguments) const {
        // With -i, env clears the inherited environment, so the settings of the machine can't
        // reach the supervisor or its jobs. The assignments have to come before the program, since
        // env takes the first word that isn't one as the command.
        std::vector<std::string> words{"-i", "LD_PRELOAD=" + std::string(nssWrapper),
                                       "NSS_WRAPPER_PASSWD=" + (home.path() / "nss/passwd").string(),
                                       "NSS_WRAPPER_GROUP=" + (home.path() / "nss/group").string(),
                                       "ASAN_OPTIONS=verify_asan_link_order=0", "HOME=" + database.string()};
        words.insert(words.end(), extra.begin(), extra.end());
        words.push_back(program);
        words.insert(words.end(), arguments.begin(), arguments.end());
        // The job supervisor among them ends, with its jobs, when the test program dies.
        return std::make_unique<ChildProcess>("/usr/bin/env", words, ChildProcess::Options{.endsWithTest = true});
    }

    // Runs the real client without the name-service wrapper; HOME alone leads it to the
    // supervisor's database. Calls made directly through this method are not recorded in
    // launchctlCalls.
    Run launchctl(const std::vector<std::string>& arguments) const {
        std::vector<std::string> words{"-i", "HOME=" + database.string(), LUMORRA_LAUNCHCTL_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        ChildProcess child("/usr/bin/env", words);
        child.closeInput();
        Run run;
        run.output = child.readOutputToEnd();
        run.status = child.wait();
        return run;
    }

    void SetUp() override {
        if (::access(nssWrapper, R_OK) != 0) {
            LUMORRA_MISSING_REAL_PART("nss_wrapper is not installed (package libnss-wrapper)");
        }
        // Maps this uid to the test's database folder as its home, so a program that looks up its
        // home by uid and not through HOME ends up in the same place.
        writeText(home.path() / "nss/passwd", "lumorra-preparation:x:" + std::to_string(::getuid()) + ":" +
                                                  std::to_string(::getgid()) + ":Preparation:" + database.string() +
                                                  ":/bin/sh\n");
        writeText(home.path() / "nss/group", "lumorra-preparation:x:" + std::to_string(::getgid()) + ":\n");
        fs::create_directories(native.parent_path());
        std::error_code linked;
        // A link avoids copying the program, but it fails across file systems, and then a copy is
        // made.
        fs::create_hard_link(LUMORRA_NATIVE_PROGRAM, native, linked);
        if (linked) fs::copy_file(LUMORRA_NATIVE_PROGRAM, native);
        fs::create_directories(app.parent_path() / "bin");
        fs::create_symlink(LUMORRA_LAUNCHCTL_PROGRAM, app.parent_path() / "bin" / "lumorra-launchctl");
        // This machine's node refuses the word the runtime is started with; the self-check passes none.
        writeText(home.path() / "node",
                  "#!/bin/sh\n[ \"$1\" = --disable-sigusr1 ] && shift\nexec \"" + std::string(LUMORRA_NODE_PROGRAM) +
                      "\" \"$@\"\n",
                  fs::perms::owner_all);
        ChildProcess tool(LUMORRA_NODE_PROGRAM, {LUMORRA_MAKE_BRIDGE_RUNTIME, app.string(), "--node",
                                                 (home.path() / "node").string()});
        tool.closeInput();
        tool.readOutputToEnd();
        ASSERT_EQ(tool.wait(), 0) << tool.readErrorToEnd();

        supervisor = start({}, LUMORRA_LAUNCHD_PROGRAM, {});
        // Waits until the supervisor listens; a launchctl call made earlier would find nobody to
        // answer.
        const std::optional<std::string> line = supervisor->readLine();
        ASSERT_TRUE(line && line->starts_with("lumorra-launchd listening at ")) << line.value_or("(none)");

        Worker::Operations operations;
        operations.launchctl = [this](const std::vector<std::string>& arguments) {
            // Records the worker's own calls by subcommand only. The print made for launchdOutput
            // goes around this closure, so it doesn't appear in the record.
            launchctlCalls.push_back(arguments.front());
            if (beforeLaunchctl) beforeLaunchctl(arguments.front());
            return launchctl(arguments).status;
        };
        operations.launchdOutput = [this]() -> std::optional<std::string> {
            const Run run = launchctl({"print", job});
            if (run.status != 0) return std::nullopt;
            return run.output;
        };
        operations.localToken = [] { return std::optional<std::string>("local-1"); };
        operations.rotateLocalTokenOnce = [] { return true; };
        operations.launchPermitted = [] { return true; };
        operations.installedAppExecutable = native.string();
        operations.clock = &clock;
        worker = std::make_unique<Worker>(
            ComputerHarnessWorkerBasis{database, nullptr, bundle, "machine-1", native.string(), true},
            std::move(operations));
    }

    void TearDown() override {
        // A skipped test or a failed set-up may end before the supervisor exists, and then there
        // is nothing to stop.
        if (!supervisor) return;
        launchctl({"bootout", job});
        // The runtime is the job's process: gone once the supervisor no longer lists the job.
        EXPECT_TRUE(lumorra::testing::eventually([&] { return launchctl({"print", job}).status != 0; }));
        ::kill(supervisor->pid(), SIGTERM);
        supervisor->wait();
    }

    bool prepare(const std::string& token) { return worker->prepare(token, cloud, worker->fence().read()); }
};

TEST_F(PreparationUnderTheSupervisor, TheFirstPreparationStartsTheRuntimeJobAndTheNextTakesTheQuickPath) {
    const std::string token = tokenFor("account-1");
    prepare(token);  // ready or not: the job may not serve yet
    // The first call finds no job under the label, so a bootstrap follows without a bootout.
    EXPECT_EQ(launchctlCalls, (std::vector<std::string>{"print", "bootstrap"}));
    // Bootstrap returns before the runtime serves, so readiness is polled for and not expected at
    // once.
    ASSERT_TRUE(lumorra::testing::eventually([&] { return worker->runtimeReady(token); }));

    const fs::path plist = DesktopBridgeJobs::plist(ComputerHarnessLaunchAgent::label, database);
    EXPECT_EQ(readText(plist),
              ComputerHarnessLaunchAgent::plist(native.string(), (database / ".lumorra/computer-harness.log").string(),
                                                (database / ".lumorra/computer-harness.err.log").string()));
    // The job's process is the exec agent turned into the installed version's runtime.
    const Run dictionary = launchctl({"dictionary", job});
    ASSERT_EQ(dictionary.status, 0);
    const Json loaded = Json::parse(dictionary.output);
    EXPECT_EQ(loaded["ProgramArguments"], (Json{native.string(), "--exec-agent", "computer-harness"}));
    // The kernel separates the arguments with NUL bytes; turning them into spaces lets the path
    // and the word start be found as one text.
    std::string command = readText("/proc/" + std::to_string(loaded["PID"].get<int>()) + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    const std::string version = *ComputerHarnessLaunchPolicy::releaseID(bundle);
    EXPECT_NE(command.find((harness / "runtime/versions" / version / "computer-harness/dist/cli.js").string() + " start"),
              std::string::npos)
        << command;

    launchctlCalls.clear();
    EXPECT_TRUE(prepare(token));
    EXPECT_TRUE(launchctlCalls.empty());
}

TEST_F(PreparationUnderTheSupervisor, TakesOverFromTheLoadedWrapperJob) {
    // The older job: a wrapper script that runs a runtime reading the account token from config.json.
    const fs::path wrapper = database / ".lumorra" / "bin" / "computer-harness";
    writeText(wrapper,
              "#!/bin/sh\nLUMORRA_HARNESS_ROOT=\"" + harness.string() + "\" exec \"" + (home.path() / "node").string() +
                  "\" \"" + (bundle / "computer-harness/dist/cli.js").string() + "\" start\n",
              fs::perms::owner_all);
    writeText(harness / "local-auth-token", "legacy-token\n");
    const fs::path plist = DesktopBridgeJobs::plist(ComputerHarnessLaunchAgent::label, database);
    // Written by hand with the shell and the wrapper as arguments, because that list is how the
    // worker tells the older job from its own.
    writeText(plist, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                     "<key>Label</key><string>ai.lumorra.computer-harness</string>"
                     "<key>ProgramArguments</key><array><string>/bin/sh</string><string>" + wrapper.string() +
                     "</string></array><key>RunAtLoad</key><true/></dict></plist>\n");
    // Loaded directly and not through the worker, so it leaves no entry in launchctlCalls and the
    // later count covers the takeover alone.
    ASSERT_EQ(launchctl({"bootstrap", "gui/" + std::to_string(::getuid()), plist.string()}).status, 0);
    // The takeover must meet a runtime that is really serving, so the test waits for its socket
    // before going on.
    ASSERT_TRUE(lumorra::testing::eventually([&] { return fs::exists(harness / "control.sock"); }));

    std::optional<Json> configAtBootout;
    beforeLaunchctl = [&](const std::string& command) {
        if (command == "bootout") configAtBootout = Json::parse(readText(harness / "config.json"));
    };
    const std::string token = tokenFor("account-1");
    // The supervisor lists a job it is stopping until its process ends, and refuses a bootstrap of the label
    // meanwhile (exit 5); the marker stays and the next preparation starts the job.
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        // Only the refused bootstrap may be retried; its text is checked, and an exception of
        // another type ends the test.
        try {
            prepare(token);
            return true;
        } catch (const ComputerHarnessRuntimeError& error) {
            EXPECT_EQ(error.text(), "Computer runtime launch failed (bootstrap, exit 5).");
            return false;
        }
    }));
    // Counted over all attempts: once the old job has been stopped, a repeated preparation must
    // only bootstrap.
    EXPECT_EQ(std::count(launchctlCalls.begin(), launchctlCalls.end(), "bootout"), 1);
    ASSERT_TRUE(configAtBootout);
    EXPECT_EQ((*configAtBootout)["token"], token);
    EXPECT_NE(readText(plist).find("--exec-agent"), std::string::npos);
    EXPECT_FALSE(Json::parse(readText(harness / "config.json")).contains("token"));
    EXPECT_FALSE(fs::exists(harness / "local-auth-token"));
    EXPECT_FALSE(fs::exists(wrapper));
    // The job is the exec agent's now.
    const Run dictionary = launchctl({"dictionary", job});
    ASSERT_EQ(dictionary.status, 0);
    // Asks the supervisor for what it has loaded, since a new plist on disk alone would not prove
    // that the old job was replaced.
    EXPECT_EQ(Json::parse(dictionary.output)["ProgramArguments"], (Json{native.string(), "--exec-agent", "computer-harness"}));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return worker->runtimeReady(token); }));
}

TEST(PreparationKey, HashesTheThreeLinesThenTheManifestBytes) {
    // Fixed digests pin the order, the separators and the bytes that go in; a change to any of
    // them gives another key for the same input. The second call pins the form used when the first
    // value and the manifest are both absent.
    EXPECT_EQ(Worker::preparationKey("a", "https://c", "/x", std::vector<std::uint8_t>{'{', '}'}),
              "51056214bc2a6177d6553d117c019a4f5d0b47115b6cdb359aec6d04e6d6fd62");
    EXPECT_EQ(Worker::preparationKey(std::nullopt, "u", "/x", std::nullopt),
              "654ce9dbdde6b5da31fda6cee3045ac6211275bfb1cbd5c97ad0d71ef392cdad");
}

}  // namespace
