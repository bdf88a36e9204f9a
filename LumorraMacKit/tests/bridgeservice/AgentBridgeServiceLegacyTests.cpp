/*
 * Tests how the manager moves a user's bridge jobs out of older forms: it sets official legacy
 * lists aside, recognises old supervisors and jobs of another app, pairs runtime copies for an
 * update, and restarts or stages engines. The machine below keeps a list on disk and a job in the
 * fake domain under the same label, and tests make the two disagree to see which one decides. Its
 * refusals, print texts, signals and launcher answers are looked up while the manager works, so
 * they can change between calls. Results are read from the recorded launchctl commands, the lists
 * on disk, the credential store and the manager's state.
 */
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"

#include "LumorraCore/crypto/CryptoError.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraPlatform/testing/system/RecordingSystemLog.h"

#include "support/FakeLaunchdDomain.h"
#include "support/ServiceErrorCase.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Case = AgentBridgeServiceError::Case;
using Commands = std::vector<std::vector<std::string>>;
using Engines = std::set<AgentEngine>;
using Entry = lumorra::testing::RecordingSystemLog::Entry;
using Level = platform::SystemLog::Level;

using testing::caseThrownBy;
using testing::textOf;
using testing::writeText;

const std::string kInstalledApp = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";
const std::string kOtherApp = "/Applications/Lumorra Old.app/Contents/MacOS/Lumorra";
const std::string kCoordinator = "ai.lumorra.desktop-bridge";
const std::string kDebugCoordinator = "ai.lumorra.desktop-bridge.debug";
const std::string kCodexJob = "ai.lumorra.desktop-bridge.codex";
const std::string kSkipMessage = "bridge migration skipped: Lumorra runs from a translocated or disk-image location";
const std::string kManifest = R"({"version":"1.0.0","architecture":"arm64","files":{"bin/node":"aa"}})";
const std::string kNewerManifest = R"({"version":"1.1.0","architecture":"arm64","files":{"bin/node":"bb"}})";

// Serves both as the folder name of a runtime copy and as the id expected in a snapshot, so even a
// reformatted manifest counts as another version.
std::string digest(const std::string& text) {
    return core::hexEncode(core::Sha256::hash(std::vector<std::uint8_t>(text.begin(), text.end())));
}

// A list with an (empty) environment, so that a running job's identity can be read from it.
std::string plistWithArguments(const std::string& label, const std::vector<std::string>& arguments) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>" +
                      label + "</string><key>EnvironmentVariables</key><dict/><key>ProgramArguments</key><array>";
    // Arguments are inserted without escaping, so they must not contain characters that XML
    // reserves, such as an ampersand.
    for (const auto& argument : arguments) xml += "<string>" + argument + "</string>";
    return xml + "</array></dict></plist>\n";
}

// The form this app writes for a supervised job: the executable and exactly two arguments, the
// last of which names the engine, such as bridge-supervisor-codex.
std::vector<std::string> execAgent(const std::string& app, const std::string& engine = "codex") {
    return {app, "--exec-agent", "bridge-supervisor-" + engine};
}

// One user's machine: a fake launchd domain whose waits run on a manual clock, a runtime copy named by
// "current" with the same manifest in the bundle, a credential store whose legacy-launcher answer the
// test decides, and a recorded log.
class Machine {
public:
    // The variable is removed from the test process so that a value inherited from the shell
    // cannot reach the code under test. The members declared further down are already initialised
    // when this body runs.
    Machine() {
        ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");
        id = installCopy(kManifest);
        // The link's target is relative to the folder that holds the link. Creating a link does
        // not create that folder, so the copy has to be installed first.
        fs::create_directory_symlink("versions/" + id, root / "current");
        // With equal manifests no update is pending; a test makes one pending by overwriting this
        // file.
        writeText(layout.bundledRuntime / "manifest.json", kManifest);
    }

    // A copy under "versions" in the folder `folder` (by default the digest of its manifest).
    std::string installCopy(const std::string& manifest, std::optional<std::string> folder = std::nullopt) {
        // Passing a folder breaks the rule that a copy is named by its manifest's digest, which
        // lets a test check that such a copy is not accepted.
        const std::string name = folder.value_or(digest(manifest));
        writeText(root / "versions" / name / "manifest.json", manifest);
        writeText(root / "versions" / name / "bin/node", "#!/bin/sh\n");
        writeText(root / "versions" / name / "desktop-bridge/dist/main.js", "// bridge\n");
        return name;
    }
    std::string nodeOf(const std::string& version) const { return (root / "versions" / version / "bin/node").string(); }
    // The form every job had before the exec agent: the copy's node runs the bridge itself.
    std::vector<std::string> direct(const std::string& engine = "codex") const {
        return {nodeOf(id), (root / "versions" / id / "desktop-bridge/dist/main.js").string(), "supervisor", "--engine", engine};
    }

    // Each call gives a manager with fresh state over the same disk, domain, credentials and log,
    // so a test can tell what belongs to one manager from what is shared.
    std::unique_ptr<AgentBridgeServiceManager> manager(std::optional<fs::path> executable = fs::path(kInstalledApp)) {
        AgentBridgeServiceManager::Options options;
        options.layout = layout;
        // The refusal function goes in by address, so one that a test assigns later also reaches a
        // manager already built. The assignments after this call take precedence over anything it
        // filled in for the same options.
        domain.configure(options, home.path(), &refuse);
        options.execAgentExecutable = executable;
        options.launchdJobPrint = [this](const std::string& label) { return printOf(label); };
        options.credentials = credentials;
        options.ensureE2EStorageKey = [] {};
        options.clock = &clock;
        options.sleep = [this](core::Duration d) {
            ++sleeps;
            clock.advance(d);
        };
        // Since an unlisted pid counts as gone, a job loaded with a pid does not hold up a
        // shutdown wait unless the test adds an entry for it.
        options.signalProcess = [this](std::int32_t pid) {
            const auto found = signals.find(pid);
            return found == signals.end() ? ESRCH : found->second();
        };
        options.log = log;
        return std::make_unique<AgentBridgeServiceManager>(std::move(options));
    }

    // launchctl's print of a loaded job: its arguments, and its process while it runs.
    std::optional<std::string> printOf(const std::string& label) const {
        if (const auto given = prints.find(label); given != prints.end()) return given->second;
        return domain.print(label, true);
    }

    fs::path list(const std::string& label) const { return home.path() / "Library/LaunchAgents" / (label + ".plist"); }
    std::optional<std::vector<std::string>> argumentsOf(const std::string& label) const {
        return LaunchdProgramArguments::plist(lumorra::testing::contentOf(list(label)));
    }
    std::string target(const std::string& label) const { return domain.domain() + "/" + label; }
    // A job loaded from its list on disk, with a process when `pid` is given.
    void load(const std::string& label, const std::vector<std::string>& arguments, std::optional<std::int32_t> pid = std::nullopt) {
        writeText(list(label), plistWithArguments(label, arguments));
        // Replaces a job loaded earlier under the same label, its pid included: loading with a pid
        // and then without one leaves a job that is loaded but not running. The arguments must not
        // be empty, as the first one is the program.
        domain.jobs[label] = {list(label).string(), arguments.front(), arguments, {}, std::nullopt};
        if (pid) domain.run(label, *pid);
    }
    std::optional<BridgeCredential> stored(AgentEngine engine) { return credentials->read(credentialEngine(engine)); }

    // Must stay first: the layout, the root and the credential store are initialised from its path
    // in declaration order, and the folder has to outlast them on destruction.
    lumorra::testing::TemporaryHome home;
    AgentBridgeServiceLayout layout{home.path(), home.path() / "Library/Application Support", home.path() / "Bundle/AgentBridgeRuntime"};
    fs::path root = layout.root();
    std::string id;
    lumorra::testing::FakeLaunchdDomain domain{static_cast<std::uint32_t>(::getuid())};
    lumorra::testing::ManualClock clock;
    // The credential ids whose legacy launcher the store takes as loaded.
    std::set<std::string> legacyLaunchers;
    // This callback and those of the manager hold the address of the machine, so it must not be
    // copied or moved once built and must outlive its managers.
    std::shared_ptr<BridgeCredentialSecrets> credentials = std::make_shared<BridgeCredentialSecrets>(
        home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path()),
        [this](const BridgeCredentialEngine& engine) { return legacyLaunchers.contains(engine.id); });
    // A status for a command instead of the domain's answer; none lets the domain answer.
    std::function<std::optional<int>(const std::vector<std::string>&)> refuse;
    // A print text in place of the domain's, by label.
    std::map<std::string, std::string> prints;
    // kill(pid, 0) by pid; a process not listed is gone.
    std::map<std::int32_t, std::function<int()>> signals;
    int sleeps = 0;
    std::shared_ptr<lumorra::testing::RecordingSystemLog> log = std::make_shared<lumorra::testing::RecordingSystemLog>();
};

// googletest builds a new fixture for each test, so no list, job or credential carries over from
// one test to the next.
class LegacyJobs : public ::testing::Test, protected Machine {};

// ---- Official legacy lists.

TEST_F(LegacyJobs, DisablingAnOfficialLoadedListBootsItOutWaitsForItToGoThenSetsItAside) {
    const std::string label = "ai.lumorra.codex-bridge";
    const fs::path legacy = layout.legacyLaunchAgent(AgentEngine::codex);
    const fs::path disabled = legacy.string() + ".lumorra-disabled";
    const std::vector<std::string> official = {"/usr/local/bin/node", "/usr/local/lib/node_modules/lumorra-cc-bridge/dist/cli.js",
                                               "codex-start"};
    load(label, official, 700);
    const std::string original = textOf(legacy);
    // The domain goes on listing the job for two prints after accepting the bootout, which makes
    // the manager wait for the label before it turns to the process.
    domain.bootoutListedPolls = 2;
    int polls = 0;
    signals[700] = [&] {
        // The list stays in place until the job and its process are gone.
        EXPECT_TRUE(fs::exists(legacy));
        return ++polls < 3 ? 0 : ESRCH;
    };
    const auto subject = manager();

    subject->disableOfficialLegacyService(AgentEngine::codex);
    EXPECT_EQ(domain.changes(), (Commands{{"bootout", target(label)}}));
    // Listed twice more after the bootout, then 113.
    EXPECT_EQ(domain.commandsOf("print").size(), 4u);
    // Three of the four prints follow the bootout, two that still list the job and the one that
    // does not; the remaining one looks the job up beforehand. The process then answers alive
    // twice and gone the third time.
    EXPECT_EQ(polls, 3);
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(textOf(disabled), original);

    // No live list: the copy is kept as it is.
    domain.commands.clear();
    subject->disableOfficialLegacyService(AgentEngine::codex);
    EXPECT_EQ(textOf(disabled), original);
    EXPECT_EQ(domain.changes(), Commands());

    // A newer official list that is not loaded replaces the older copy without a bootout.
    const std::vector<std::string> newer = {"/opt/node/bin/node", "/opt/node/lib/node_modules/lumorra-cc-bridge/dist/cli.js",
                                            "codex-start"};
    // Only the file is written. The domain has held no job for this label since the bootout, so
    // this list can be set aside straight away.
    writeText(legacy, plistWithArguments(label, newer));
    subject->disableOfficialLegacyService(AgentEngine::codex);
    EXPECT_EQ(domain.changes(), Commands());
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(textOf(disabled), plistWithArguments(label, newer));
}

TEST_F(LegacyJobs, AListThatIsNotOfficialIsLeftAloneAndAFailedBootoutKeepsTheListInPlace) {
    const std::string hub = (home.path() / ".lumorra/bin/cc-bridge-hub").string();
    const std::string cli = "/usr/local/lib/node_modules/lumorra-cc-bridge/dist/cli.js";
    // Each row misses the official form in one way: codex is started with hub in place of
    // codex-start, the claude hub lies in another home folder, and cursor has a command line that
    // would be official for codex.
    const struct {
        AgentEngine engine;
        std::vector<std::string> arguments;
    } unofficial[] = {
        {AgentEngine::codex, {"/usr/local/bin/node", cli, "hub"}},
        {AgentEngine::claude, {"/bin/sh", "/Users/someone-else/.lumorra/bin/cc-bridge-hub"}},
        {AgentEngine::cursor, {"/usr/local/bin/node", cli, "codex-start"}},
    };
    const auto subject = manager();
    for (const auto& row : unofficial) {
        const std::string label = legacyServiceLabel(row.engine);
        load(label, row.arguments);
        const std::string original = textOf(layout.legacyLaunchAgent(row.engine));
        subject->disableOfficialLegacyService(row.engine);
        EXPECT_EQ(textOf(layout.legacyLaunchAgent(row.engine)), original) << label;
        EXPECT_FALSE(fs::exists(layout.legacyLaunchAgent(row.engine).string() + ".lumorra-disabled")) << label;
        EXPECT_TRUE(domain.jobs.contains(label)) << label;
    }
    EXPECT_EQ(domain.changes(), Commands());
    // No list at all: nothing to do.
    subject->disableOfficialLegacyService(AgentEngine::kimi);

    // The official claude hub, whose bootout is refused: nothing is set aside.
    load("ai.lumorra.cc-bridge", {"/bin/sh", hub});
    // Only the bootout is refused, so the job is still found loaded and the failure comes from the
    // command that should have removed it.
    refuse = [](const std::vector<std::string>& command) -> std::optional<int> {
        return command.front() == "bootout" ? std::optional<int>(5) : std::nullopt;
    };
    // The whole error is caught and compared, since its case alone would not show the status 5.
    try {
        subject->disableOfficialLegacyService(AgentEngine::claude);
        ADD_FAILURE() << "no failure";
    } catch (const AgentBridgeServiceError& error) {
        EXPECT_EQ(error, AgentBridgeServiceError::launchctlFailed(5));
    }
    EXPECT_TRUE(fs::exists(layout.legacyLaunchAgent(AgentEngine::claude)));
    EXPECT_FALSE(fs::exists(layout.legacyLaunchAgent(AgentEngine::claude).string() + ".lumorra-disabled"));

    // A list that cannot be read as a small regular file is a failure.
    fs::remove(layout.legacyLaunchAgent(AgentEngine::claude));
    // A folder at the list's path exists but is no regular file. That has to be told apart from a
    // missing list, which was accepted without an error for kimi above.
    fs::create_directories(layout.legacyLaunchAgent(AgentEngine::claude));
    EXPECT_EQ(caseThrownBy([&] { subject->disableOfficialLegacyService(AgentEngine::claude); }), Case::invalidLocalConfig);
}

// ---- Older supervisors and jobs of another app.

TEST_F(LegacyJobs, ALoadedCoordinatorLabelIsALegacySupervisorUnlessItRunsTheCoordinator) {
    const std::vector<std::string> supervisor = {"/usr/local/bin/node", "/opt/desktop-bridge/main.js", "supervisor"};
    // The two command lines differ only in their last argument, so that word alone decides what
    // the job is taken for.
    const std::vector<std::string> coordinator = {"/usr/local/bin/node", "/opt/desktop-bridge/main.js", "coordinator"};
    const auto subject = manager();
    EXPECT_FALSE(subject->hasLoadedLegacySupervisor());

    load(kCoordinator, supervisor, 900);
    EXPECT_TRUE(subject->hasLoadedLegacySupervisor());
    load(kCoordinator, coordinator, 901);
    EXPECT_FALSE(subject->hasLoadedLegacySupervisor());
    // Without a process its list decides.
    load(kCoordinator, coordinator);
    EXPECT_FALSE(subject->hasLoadedLegacySupervisor());
    load(kCoordinator, supervisor);
    EXPECT_TRUE(subject->hasLoadedLegacySupervisor());
    // With one, what the process runs decides over the list.
    domain.jobs.at(kCoordinator).arguments = supervisor;
    // Disk and job now disagree: the file names the coordinator, while the job that gets pid 902
    // has the supervisor's arguments. A true result can therefore come only from the process.
    writeText(list(kCoordinator), plistWithArguments(kCoordinator, coordinator));
    domain.run(kCoordinator, 902);
    EXPECT_TRUE(subject->hasLoadedLegacySupervisor());

    // The debug build's label counts too, after ours.
    load(kCoordinator, coordinator, 903);
    load(kDebugCoordinator, supervisor, 904);
    domain.commands.clear();
    EXPECT_TRUE(subject->hasLoadedLegacySupervisor());
    // The first label runs the coordinator, which settles nothing, so the debug label is looked at
    // next. One print for each is enough.
    EXPECT_EQ(domain.commandsOf("print"), (Commands{{"print", target(kCoordinator)}, {"print", target(kDebugCoordinator)}}));
    // A list that is gone or unreadable is no coordinator.
    domain.jobs.erase(kDebugCoordinator);
    // With no process the list would have to decide, and it is removed as well. A loaded job that
    // cannot be shown to run the coordinator counts as a legacy supervisor.
    domain.jobs.at(kCoordinator).pid.reset();
    fs::remove(list(kCoordinator));
    EXPECT_TRUE(subject->hasLoadedLegacySupervisor());
}

TEST_F(LegacyJobs, OnlyTheSupervisedJobsExecAgentFormOfAnotherExecutableNamesAnotherApp) {
    // The arguments must be exactly an executable, the exec-agent flag and this engine's agent
    // name before the executable is compared with ours. Another engine, an extra argument or
    // another flag gives false even where the program is the other app's.
    const struct {
        std::string label;
        std::vector<std::string> arguments;
        bool another;
    } rows[] = {
        {kCodexJob, execAgent(kOtherApp), true},
        {kCodexJob, execAgent(kInstalledApp), false},
        {kCodexJob, execAgent(kOtherApp, "claude"), false},
        {kCodexJob, {kOtherApp, "--exec-agent", "bridge-supervisor-codex", "--verbose"}, false},
        {kCodexJob, {kOtherApp, "--exec", "bridge-supervisor-codex"}, false},
        {kCodexJob, direct(), false},
        // Only this build's label is read.
        {"ai.lumorra.desktop-bridge.debug.codex", execAgent(kOtherApp), false},
    };
    const auto subject = manager();
    EXPECT_FALSE(subject->loadedJobNamesAnotherApp(AgentEngine::codex, kInstalledApp));
    for (const auto& row : rows) {
        // The last row loads a different label, so a codex job left over from the row before would
        // be the one that is read.
        domain.jobs.clear();
        load(row.label, row.arguments);
        EXPECT_EQ(subject->loadedJobNamesAnotherApp(AgentEngine::codex, kInstalledApp), row.another)
            << row.label << " " << row.arguments.front() << " " << row.arguments.back();
    }
}

// ---- Runtime update snapshots.

TEST_F(LegacyJobs, ASnapshotPairsTheBundlesVersionWithTheCopyWhoseOwnNodeTheJobRuns) {
    const auto subject = manager();
    EXPECT_EQ(subject->runtimeUpdateSnapshot(AgentEngine::codex), std::nullopt);
    load(kCodexJob, direct(), 500);
    // The first id is what the bundle offers, the second is the copy that the job runs. They are
    // equal here because both manifests have the same text.
    EXPECT_EQ(subject->runtimeUpdateSnapshot(AgentEngine::codex), (AgentBridgeRuntimeUpdateSnapshot{id, id}));

    // The bundle moved on: the same copy runs, another target.
    writeText(layout.bundledRuntime / "manifest.json", kNewerManifest);
    // The same manager sees the new manifest, so the bundle is read again for each snapshot and
    // not remembered from the first.
    EXPECT_EQ(subject->runtimeUpdateSnapshot(AgentEngine::codex), (AgentBridgeRuntimeUpdateSnapshot{digest(kNewerManifest), id}));
    // Only "files" of a manifest is needed, and its id is the digest of its exact bytes.
    const std::string bare = R"({"files": {"x": "y"}})";
    writeText(layout.bundledRuntime / "manifest.json", bare);
    EXPECT_EQ(subject->runtimeUpdateSnapshot(AgentEngine::codex), (AgentBridgeRuntimeUpdateSnapshot{digest(bare), id}));
    // No files at all, a value that is not a string, an array in place of the object, a document
    // that is not an object and JSON that is cut off: each gives no snapshot, and none of them
    // throws.
    for (const std::string broken : {R"({"files":{}})", R"({"files":{"x":1}})", R"({"files":["x"]})", "[]", "{"}) {
        writeText(layout.bundledRuntime / "manifest.json", broken);
        EXPECT_EQ(subject->runtimeUpdateSnapshot(AgentEngine::codex), std::nullopt) << broken;
    }
    fs::remove(layout.bundledRuntime / "manifest.json");
    EXPECT_EQ(subject->runtimeUpdateSnapshot(AgentEngine::codex), std::nullopt);

    // The other engines' jobs are their own launch agents.
    writeText(layout.bundledRuntime / "manifest.json", kNewerManifest);
    // Only the program has to be the copy's node. The script's path leads nowhere and plays no
    // part in the result.
    load("ai.lumorra.grok-bridge", {nodeOf(id), "/x/grok.js"}, 501);
    EXPECT_EQ(subject->runtimeUpdateSnapshot(AgentEngine::grok), (AgentBridgeRuntimeUpdateSnapshot{digest(kNewerManifest), id}));
    EXPECT_EQ(subject->runtimeUpdateSnapshot(AgentEngine::kimi), std::nullopt);
}

TEST_F(LegacyJobs, AJobThatRunsAnythingButACopysOwnNodeHasNoSnapshot) {
    // 64 hexadecimal digits have the shape of a SHA-256 id, so the name looks valid. Only hashing
    // the manifest inside shows that it does not belong to this folder.
    const std::string renamed = installCopy(kNewerManifest, std::string(64, 'e'));
    const fs::path versions = root / "versions";
    // A program counts only as bin/node directly inside a folder of versions. The variants leave
    // out bin, use another folder or file name, start from a different parent, or lie one level
    // too deep.
    const std::string programs[] = {
        // The exec-agent form before its process replaced itself.
        kInstalledApp,
        "/usr/local/bin/node",
        (versions / id / "node").string(),
        (versions / id / "libexec/node").string(),
        (versions / id / "bin/nodejs").string(),
        (root / "elsewhere" / id / "bin/node").string(),
        (versions / "sub" / id / "bin/node").string(),
        // A copy whose manifest hashes to another id than its folder's name.
        nodeOf(renamed),
    };
    const auto subject = manager();
    for (const std::string& program : programs) {
        domain.jobs.clear();
        load(kCodexJob, {program, "/x/main.js"}, 500);
        EXPECT_EQ(subject->runtimeUpdateSnapshot(AgentEngine::codex), std::nullopt) << program;
    }
    // Loaded without a process: nothing runs.
    domain.jobs.clear();
    load(kCodexJob, direct());
    EXPECT_EQ(subject->runtimeUpdateSnapshot(AgentEngine::codex), std::nullopt);
    // A copy without a manifest of its own.
    domain.run(kCodexJob, 502);
    // With a process again, the direct job would have a snapshot, so the missing manifest is the
    // only thing that takes it away.
    fs::remove(versions / id / "manifest.json");
    EXPECT_EQ(subject->runtimeUpdateSnapshot(AgentEngine::codex), std::nullopt);
}

// ---- Relaunch.

// One engine's relaunch on a machine of its own: codex managed, idle or busy, with a stored credential
// and another one in its configuration file.
struct RelaunchRow {
    // More than a label for failures: the row called "busy, two processes" is picked out by this
    // text in the loop, so renaming it changes what is tested.
    const char* name;
    // True puts codex in the idle set and false in the busy set, so each row has it in exactly one
    // of them.
    bool idle;
    // When set, the configuration file's token is expected to replace the stored one, whether the
    // engine is started or only staged. Otherwise the stored token has to survive.
    bool legacyLauncher;
    // The supervised job's arguments on a machine (empty: none loaded) and whether it runs.
    std::function<std::vector<std::string>(const Machine&)> job;
    bool running;
    // Puts a newer manifest in the bundle while the job keeps running the older copy, so the two
    // ids of a snapshot differ.
    bool updatePending;
    // Takes the place of the domain's print text for the job; without a value the domain's own
    // text is used.
    std::optional<std::string> print;
    // What is expected.
    bool started;
    // Only the list on disk is rewritten, for the next start. It is never set together with
    // started; with both false the list must stay as it was.
    bool staged;
    std::string token;
};

TEST(LegacyRelaunch, EachEngineIsStartedNowOrStagedForItsNextStartByWhatItsJobIsDoing) {
    const auto directJob = [](const Machine& m) { return m.direct(); };
    const auto otherApp = [](const Machine&) { return execAgent(kOtherApp); };
    const auto thisApp = [](const Machine&) { return execAgent(kInstalledApp); };
    // An engine is moved only when its legacy launcher is loaded or its job names another app. It
    // is then started at once if it is idle with no update pending, or if its job is loaded
    // without a process, even when busy. In the remaining cases the new list is only staged.
    const RelaunchRow rows[] = {
        {"idle, no update pending", true, true, directJob, true, false, std::nullopt, true, false, "file-token"},
        {"idle, update pending, legacy launcher", true, true, directJob, true, true, std::nullopt, false, true, "file-token"},
        {"busy, legacy launcher", false, true, directJob, true, false, std::nullopt, false, true, "file-token"},
        {"idle, another app's job", true, false, otherApp, true, false, std::nullopt, true, false, "stored-token"},
        {"busy, loaded without a process", false, false, otherApp, false, false, std::nullopt, true, false, "stored-token"},
        {"busy, running", false, false, otherApp, true, false, std::nullopt, false, true, "stored-token"},
        {"idle, update pending, running", true, false, otherApp, true, true, std::nullopt, false, true, "stored-token"},
        {"busy, state unavailable", false, false, otherApp, false, false,
         "gui/0/elsewhere = {\n\targuments = {\n\t\t" + kOtherApp + "\n\t\t--exec-agent\n\t\tbridge-supervisor-codex\n\t}\n}\n",
         false, true, "stored-token"},
        {"busy, two processes", false, false, otherApp, true, false, std::nullopt, false, true, "stored-token"},
        // Neither a legacy launcher nor another app: nothing to move.
        {"idle, this app's job", true, false, thisApp, true, false, std::nullopt, false, false, "stored-token"},
        {"idle, direct job without a legacy launcher", true, false, directJob, true, false, std::nullopt, false, false,
         "stored-token"},
    };
    for (const RelaunchRow& row : rows) {
        SCOPED_TRACE(row.name);
        Machine m;
        const auto subject = m.manager();
        subject->writeManagedEngines({AgentEngine::codex});
        writeText(m.layout.config(AgentEngine::codex), R"({"bridgeId":"bridge-x","token":"file-token"})");
        m.credentials->write({"stored-token", "bridge-x"}, credentialEngine(AgentEngine::codex));
        if (row.legacyLauncher) m.legacyLaunchers.insert("codex");
        const std::vector<std::string> job = row.job(m);
        m.load(kCodexJob, job, row.running ? std::optional<std::int32_t>(600) : std::nullopt);
        // A running exec agent has become the copy's node.
        if (row.running) m.domain.processes.processes[600].executablePath = m.nodeOf(m.id);
        if (row.updatePending) writeText(m.layout.bundledRuntime / "manifest.json", kNewerManifest);
        // The row's text opens with the name of another service and contains no pid. It must not
        // be taken for a job without a process, because that would start a busy engine.
        if (row.print) m.prints[kCodexJob] = *row.print;
        // A second pid line is added to the domain's own text, so the job must already be loaded
        // here. Two pids leave the state unclear, and a busy engine is then staged, not started.
        if (std::string(row.name) == "busy, two processes") {
            m.prints[kCodexJob] = *m.printOf(kCodexJob) + "\tpid = 601\n";
        }
        // Taken after the list was written and before the relaunch, for the rows in which not a
        // byte of it may change.
        const std::string before = textOf(m.list(kCodexJob));

        const Engines idle = row.idle ? Engines{AgentEngine::codex} : Engines{};
        const Engines busy = row.idle ? Engines{} : Engines{AgentEngine::codex};
        EXPECT_EQ(subject->relaunchLegacyEngines(idle, busy), row.started ? Engines{AgentEngine::codex} : Engines{});

        EXPECT_EQ(m.stored(AgentEngine::codex), (BridgeCredential{row.token, "bridge-x"}));
        // The order matters to launchd: the old job has to be gone before its label can be
        // bootstrapped again, and a disabled label cannot be bootstrapped, so enable comes before
        // it.
        if (row.started) {
            // Restarted from a list in this app's form.
            EXPECT_EQ(m.domain.changes(), (Commands{{"bootout", m.target(kCodexJob)},
                                             {"disable", m.target("ai.lumorra.desktop-bridge.debug.codex")},
                                             {"enable", m.target(kCodexJob)},
                                             {"bootstrap", m.domain.domain(), m.list(kCodexJob).string()}}));
            EXPECT_EQ(m.domain.jobs.at(kCodexJob).arguments, execAgent(kInstalledApp));
        } else {
            // The running job is not touched; a staged list waits for its next start.
            EXPECT_EQ(m.domain.changes(), Commands());
            EXPECT_EQ(m.domain.jobs.at(kCodexJob).arguments, job);
            // launchd takes a job's arguments when it is bootstrapped, so rewriting the file
            // leaves the loaded job as it is. That is why the job and the list are checked
            // separately.
            if (row.staged) {
                EXPECT_EQ(m.argumentsOf(kCodexJob), execAgent(kInstalledApp));
            } else {
                EXPECT_EQ(textOf(m.list(kCodexJob)), before);
            }
        }
        // Staging an engine or leaving it alone is not a failure, so no row may leave a retry time
        // or a log entry behind.
        EXPECT_TRUE(subject->state().relaunchRetryAt.empty());
        EXPECT_TRUE(m.log->entries().empty());
    }
}

TEST_F(LegacyJobs, AnEngineIsSkippedUnlessItIsAManagedSupervisedEngineInTheLists) {
    // A loaded legacy launcher is reason enough to move an engine. When codex stays put below, it
    // can only be the obstacle under test that holds it back.
    legacyLaunchers = {"claude", "codex", "cursor", "grok"};
    load(kCodexJob, direct(), 600);
    load("ai.lumorra.desktop-bridge.grok", direct("grok"), 601);
    const auto subject = manager();
    subject->writeManagedEngines({AgentEngine::codex, AgentEngine::grok});
    const std::string before = textOf(list(kCodexJob));
    // Each function sets up a single obstacle after the state has been cleared. The first has
    // nothing to set up, because codex is simply left out of both sets further down.
    const std::pair<const char*, std::function<void()>> skips[] = {
        {"in neither list", [] {}},
        {"an open transaction", [&] { subject->state().transactions[AgentEngine::codex]; }},
        {"a store restore pending", [&] { subject->state().pendingStoreRestores[AgentEngine::codex] = std::nullopt; }},
        {"a retry not yet due", [&] { subject->state().relaunchRetryAt[AgentEngine::codex] = clock.continuous() + std::chrono::seconds(1); }},
    };
    for (const auto& [name, arrange] : skips) {
        SCOPED_TRACE(name);
        // The manager is shared by all rows, so an obstacle from the previous row would hide
        // whether the current one works.
        subject->state().transactions.clear();
        subject->state().pendingStoreRestores.clear();
        subject->state().relaunchRetryAt.clear();
        arrange();
        const bool listed = std::string(name) != "in neither list";
        // grok stays in the idle set throughout: it is managed and has a launcher, yet it must not
        // be relaunched. cursor is passed as busy without being managed, which must have no effect
        // either.
        const Engines idle = listed ? Engines{AgentEngine::codex, AgentEngine::grok} : Engines{AgentEngine::grok};
        EXPECT_EQ(subject->relaunchLegacyEngines(idle, {AgentEngine::cursor}), Engines());
        EXPECT_EQ(domain.changes(), Commands());
        EXPECT_EQ(textOf(list(kCodexJob)), before);
    }
    // claude is in the list but not managed.
    subject->state().transactions.clear();
    subject->state().pendingStoreRestores.clear();
    subject->state().relaunchRetryAt.clear();
    EXPECT_EQ(subject->relaunchLegacyEngines({AgentEngine::claude}, {}), Engines());
    EXPECT_EQ(domain.changes(), Commands());
    EXPECT_FALSE(fs::exists(list("ai.lumorra.desktop-bridge.claude")));
    EXPECT_EQ(textOf(list("ai.lumorra.desktop-bridge.grok")), plistWithArguments("ai.lumorra.desktop-bridge.grok", direct("grok")));
}

TEST_F(LegacyJobs, WithoutAnInstalledExecutableNothingIsRelaunchedAndATransientLocationIsLoggedOncePerManager) {
    legacyLaunchers = {"codex"};
    load(kCodexJob, direct(), 600);
    const std::string before = textOf(list(kCodexJob));
    manager()->writeManagedEngines({AgentEngine::codex});

    EXPECT_EQ(manager(std::nullopt)->relaunchLegacyEngines({AgentEngine::codex}, {}), Engines());
    // Having no executable is passed over in silence; the message is meant for an executable in a
    // transient place.
    EXPECT_TRUE(log->entries().empty());

    const auto diskImage = manager(fs::path("/Volumes/Lumorra/Lumorra.app/Contents/MacOS/Lumorra"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(diskImage->relaunchLegacyEngines({AgentEngine::codex}, {}), Engines());
    EXPECT_EQ(log->entries(), (std::vector<Entry>{Entry{Level::info, "agent-bridge", kSkipMessage}}));
    // The second path is relative. It names no fixed place that a list could point to, so it is
    // treated like the translocated one.
    for (const char* executable : {"/private/var/folders/x/AppTranslocation/1234/d/Lumorra.app/Contents/MacOS/Lumorra",
                                   "Lumorra.app/Contents/MacOS/Lumorra"}) {
        const auto transient = manager(fs::path(executable));
        transient->relaunchLegacyEngines({AgentEngine::codex}, {});
        transient->relaunchLegacyEngines({AgentEngine::codex}, {});
    }
    // One entry from the disk image and one from each of the two managers in the loop, although
    // each of those was called twice: 1 + 2 = 3.
    EXPECT_EQ(log->entries().size(), 3u);
    EXPECT_EQ(domain.changes(), Commands());
    EXPECT_EQ(textOf(list(kCodexJob)), before);
}

TEST_F(LegacyJobs, ARelaunchHoldsTheAdoptionLockAndRecoversFirst) {
    legacyLaunchers = {"codex"};
    load(kCodexJob, direct(), 600);
    const auto subject = manager();
    subject->writeManagedEngines({AgentEngine::codex});
    subject->credentials()->write({"stored-token", "bridge-x"}, credentialEngine(AgentEngine::codex));

    // Another process holds the lock: nothing is looked at.
    fs::create_directories(root);
    // A flock lock belongs to the open file description, so a second descriptor opened in this
    // same process conflicts with the manager's just as one in another process would.
    const int other = ::open(subject->adoptionLockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(caseThrownBy([&] { subject->relaunchLegacyEngines({AgentEngine::codex}, {}); }), Case::lifecycleNotOwned);
    ::close(other);
    // All commands are compared, not just the changing ones: while the lock is held elsewhere, not
    // even a print may run.
    EXPECT_EQ(domain.commands, Commands());
    // An interrupted adoption that cannot be recovered stops it too.
    writeText(subject->sealedAdoptionJournalFile(), "sealed");
    // The file holds plain text that cannot be unsealed. The resulting CryptoError leaves the
    // relaunch as it is, without being turned into a service error.
    EXPECT_THROW(subject->relaunchLegacyEngines({AgentEngine::codex}, {}), core::CryptoError);
    EXPECT_EQ(domain.commands, Commands());
    // -1 stands for no lock held. The failed recovery must give the lock back too, or it would
    // stay taken after the call.
    EXPECT_EQ(subject->state().adoptionLock, -1);
    fs::remove(subject->sealedAdoptionJournalFile());

    // The same manager now succeeds, so neither of the failures above left a retry time that would
    // have made it skip codex.
    EXPECT_EQ(subject->relaunchLegacyEngines({AgentEngine::codex}, {}), Engines{AgentEngine::codex});
    // Released when done.
    EXPECT_EQ(subject->state().adoptionLock, -1);
    EXPECT_EQ(subject->state().adoptionOperationDepth, 0);
}

TEST_F(LegacyJobs, AFailedRelaunchWaitsFifteenMinutesAndAMissingCredentialDoesNot) {
    legacyLaunchers = {"codex"};
    load(kCodexJob, direct(), 600);
    const auto subject = manager();
    subject->writeManagedEngines({AgentEngine::codex, AgentEngine::cursor});
    subject->credentials()->write({"stored-token", "bridge-x"}, credentialEngine(AgentEngine::codex));
    // Bootstrap is the last command of a restart, so by the time it fails the old job has already
    // been booted out.
    refuse = [](const std::vector<std::string>& command) -> std::optional<int> {
        return command.front() == "bootstrap" ? std::optional<int>(5) : std::nullopt;
    };
    try {
        subject->relaunchLegacyEngines({AgentEngine::codex}, {});
        ADD_FAILURE() << "no failure";
    } catch (const AgentBridgeServiceError& error) {
        EXPECT_EQ(error, AgentBridgeServiceError::launchctlFailed(5));
    }
    EXPECT_EQ(domain.commandsOf("bootstrap").size(), 1u);
    refuse = nullptr;

    // Not before 900 s of (monotonic) time.
    for (const auto step : {std::chrono::seconds(0), std::chrono::seconds(899)}) {
        // The steps add up to 0 s and then 899 s, both too early. One more second below makes 900
        // s, at which the engine is tried again.
        clock.advance(step);
        EXPECT_EQ(subject->relaunchLegacyEngines({AgentEngine::codex}, {}), Engines());
        EXPECT_EQ(domain.commandsOf("bootstrap").size(), 1u);
    }
    clock.advance(std::chrono::seconds(1));
    // codex still qualifies through its legacy launcher, even though the first attempt already
    // booted its job out. The success then removes the retry time.
    EXPECT_EQ(subject->relaunchLegacyEngines({AgentEngine::codex}, {}), Engines{AgentEngine::codex});
    EXPECT_EQ(domain.commandsOf("bootstrap").size(), 2u);
    EXPECT_TRUE(subject->state().relaunchRetryAt.empty());

    // cursor runs another app's job and has no credential to stage with: no error and no delay.
    load("ai.lumorra.desktop-bridge.cursor", execAgent(kOtherApp, "cursor"), 601);
    EXPECT_EQ(subject->relaunchLegacyEngines({}, {AgentEngine::cursor}), Engines());
    // Had the missing credential counted as a failure, cursor would now have to wait 900 s. The
    // attempt below, made without moving the clock, would then stage nothing.
    EXPECT_TRUE(subject->state().relaunchRetryAt.empty());
    EXPECT_NE(argumentsOf("ai.lumorra.desktop-bridge.cursor"), execAgent(kInstalledApp, "cursor"));
    subject->credentials()->write({"token-c", "bridge-c"}, credentialEngine(AgentEngine::cursor));
    // Only engines that were started are returned. A staged one gives an empty set, so the result
    // has to be read from the list on disk.
    EXPECT_EQ(subject->relaunchLegacyEngines({}, {AgentEngine::cursor}), Engines());
    EXPECT_EQ(argumentsOf("ai.lumorra.desktop-bridge.cursor"), execAgent(kInstalledApp, "cursor"));
}

TEST_F(LegacyJobs, EveryEngineIsTriedAndTheFirstFailureIsReported) {
    legacyLaunchers = {"claude", "codex", "cursor"};
    const auto subject = manager();
    subject->writeManagedEngines({AgentEngine::claude, AgentEngine::codex, AgentEngine::cursor});
    for (const AgentEngine engine : {AgentEngine::claude, AgentEngine::codex, AgentEngine::cursor}) {
        const std::string name(rawValue(engine));
        // Adding the engine's enum value gives each job a pid of its own.
        load(AgentBridgeServiceManager::engineServiceLabel(engine), direct(name), 600 + static_cast<int>(engine));
        subject->credentials()->write({"token-" + name, "bridge-" + name}, credentialEngine(engine));
    }
    // codex and claude fail with different statuses, so the status that is reported shows which
    // failure was kept.
    refuse = [this](const std::vector<std::string>& command) -> std::optional<int> {
        if (command == std::vector<std::string>{"enable", target("ai.lumorra.desktop-bridge.codex")}) return 7;
        if (command == std::vector<std::string>{"enable", target("ai.lumorra.desktop-bridge.claude")}) return 5;
        return std::nullopt;
    };
    const core::ContinuousPoint now = clock.continuous();
    try {
        // The engines are held in a std::set, so the order written here is lost and the pass goes
        // by enum value: claude, codex, cursor. That makes 5, claude's status, the first failure,
        // and not 7.
        subject->relaunchLegacyEngines({AgentEngine::codex, AgentEngine::claude, AgentEngine::cursor}, {});
        ADD_FAILURE() << "no failure";
    } catch (const AgentBridgeServiceError& error) {
        EXPECT_EQ(error, AgentBridgeServiceError::launchctlFailed(5));
    }
    EXPECT_EQ(domain.commandsOf("enable"), (Commands{{"enable", target("ai.lumorra.desktop-bridge.claude")},
                                                     {"enable", target("ai.lumorra.desktop-bridge.codex")},
                                                     {"enable", target("ai.lumorra.desktop-bridge.cursor")}}));
    // The call throws and returns no set, so the domain's job is what shows that cursor was
    // started after the two failures.
    EXPECT_EQ(domain.jobs.at("ai.lumorra.desktop-bridge.cursor").arguments, execAgent(kInstalledApp, "cursor"));
    // Both failures wait from the one instant of the pass.
    const std::map<AgentEngine, core::ContinuousPoint> retries{{AgentEngine::claude, now + std::chrono::seconds(900)},
                                                               {AgentEngine::codex, now + std::chrono::seconds(900)}};
    // cursor has no entry, as only engines that failed have to wait.
    EXPECT_EQ(subject->state().relaunchRetryAt, retries);
}

}  // namespace
}  // namespace lumorra::mackit
