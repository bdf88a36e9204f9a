/*
 * Tests how the bridge service manager writes launchd job lists, starts, stops and hands over
 * jobs, moves credentials into its store and edits local config, all against a temporary home and
 * a fake launchd domain. The fixture owns the home, the runtime copy, the fake domain, a manual
 * clock and a recorded log; each manager it builds works on that same state, so a test can use two
 * managers in turn on one home. Tests put jobs and files in place, call the manager, then compare
 * the ordered launchctl commands, the files left on disk and the error case. The order of commands
 * is part of what is checked, because a start that stops too late or continues after a refusal
 * would leave two owners or none.
 */
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/bridges/UnbuiltBridgeOwners.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"

#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/RecordingSystemLog.h"

#include "support/FakeLaunchdDomain.h"
#include "support/ServiceErrorCase.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Case = AgentBridgeServiceError::Case;
using Commands = std::vector<std::vector<std::string>>;
using Entry = lumorra::testing::RecordingSystemLog::Entry;
using Level = platform::SystemLog::Level;

using testing::caseThrownBy;
using testing::textOf;
using testing::writeText;

// The two paths differ only in where the app lives. Lists may name the one under /Applications,
// while the one under /Volumes is refused with invalidRuntimePath when a list has to be written
// for it.
const std::string kInstalledApp = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";
const std::string kDiskImageApp = "/Volumes/Lumorra/Lumorra.app/Contents/MacOS/Lumorra";
// The release and debug builds use separate labels for the same role, so both jobs can be loaded
// at once in one domain and the manager has to settle which of them serves.
const std::string kCoordinator = "ai.lumorra.desktop-bridge";
const std::string kDebugCoordinator = "ai.lumorra.desktop-bridge.debug";

// Writes only Label and ProgramArguments, with no keep-alive entry, which the coordinator test
// relies on. Values go in without XML escaping, so labels and arguments passed here must not
// contain characters such as & or <.
std::string plistWithArguments(const std::string& label, const std::vector<std::string>& arguments) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>" +
                      label + "</string><key>ProgramArguments</key><array>";
    for (const auto& argument : arguments) xml += "<string>" + argument + "</string>";
    return xml + "</array></dict></plist>\n";
}

// Returns nothing when the call completes. An exception of another type is not caught here, so it
// reaches the test and fails it instead of being mistaken for a credential case.
std::optional<BridgeCredentialSecretError::Case> credentialCaseThrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const BridgeCredentialSecretError& error) {
        return error.which();
    }
    return std::nullopt;
}

// The manager over one fake launchd domain whose waits run on a manual clock, with the runtime copy that
// the versions code leaves ("versions/<id>" named by "current") and a recorded log.
class ManagedService : public ::testing::Test {
protected:
    // Clears the variable so that a value inherited from the shell running the tests cannot change
    // what the manager does.
    ManagedService() {
        ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");
        writeText(version / "bin/node", "#!/bin/sh\n");
        writeText(version / "desktop-bridge/dist/main.js", "// bridge\n");
        // The link target is relative, so it resolves against the link's own directory: "current"
        // leads to root/versions/ followed by the id. The two writes above come first because they
        // create the directories that the link needs.
        fs::create_directory_symlink("versions/" + id, root / "current");
    }

    // Builds a new manager on the fixture's shared state. Without an executable the engine lists
    // take the direct form, node plus script; with one they take the form that runs the app with
    // --exec-agent. The options capture this, so a manager must not outlive its fixture.
    std::unique_ptr<AgentBridgeServiceManager> manager(std::optional<fs::path> executable = std::nullopt) {
        AgentBridgeServiceManager::Options options;
        options.layout = layout;
        // Passes refuse by address, so a test can set or replace it after the manager exists and
        // the next command already sees the change.
        domain.configure(options, home.path(), &refuse);
        options.execAgentExecutable = executable;
        // Counting the calls lets a test tell how far a start got: the count stays put when the
        // start ends before this step and grows by one when it passes it.
        options.ensureE2EStorageKey = [this] { ++storageKeysEnsured; };
        options.clock = &clock;
        // Each wait moves the clock by exactly the time asked for, so deadlines expire without
        // real time passing, and sleeps tells how many waits there were.
        options.sleep = [this](core::Duration d) {
            ++sleeps;
            clock.advance(d);
        };
        // Answers with an errno value as kill with signal 0 would: 0 means the process still
        // exists and ESRCH that it is gone. The function stored for a pid runs at each query, so
        // its answer can change between polls.
        options.signalProcess = [this](std::int32_t pid) {
            const auto found = signals.find(pid);
            return found == signals.end() ? ESRCH : found->second();
        };
        options.log = log;
        options.adoptionSecret = [](bool) { return std::optional<std::string>(std::string(64, 'a')); };
        return std::make_unique<AgentBridgeServiceManager>(std::move(options));
    }

    std::string target(const std::string& label) const { return domain.domain() + "/" + label; }
    fs::path list(const std::string& label) const { return home.path() / "Library/LaunchAgents" / (label + ".plist"); }
    // Reads the list on disk, not the loaded job. Tests compare it with domain.jobs to tell a
    // rewritten list from a job that has really been bootstrapped from it.
    std::optional<std::vector<std::string>> argumentsOf(const std::string& label) const {
        return LaunchdProgramArguments::plist(lumorra::testing::contentOf(list(label)));
    }
    // A job loaded from a list on disk, without a process.
    void load(const std::string& label, const std::vector<std::string>& arguments) {
        // The arguments must not be empty, because the first one also becomes the job's program.
        // The job is put straight into the fake's map, so this setup adds nothing to the recorded
        // commands.
        writeText(list(label), plistWithArguments(label, arguments));
        domain.jobs[label] = {list(label).string(), arguments.front(), arguments, {}, std::nullopt};
    }
    void writeConfig(AgentEngine engine, const nlohmann::json& config) {
        writeText(layout.config(engine), config.dump());
    }
    nlohmann::json configOf(AgentEngine engine) const { return nlohmann::json::parse(textOf(layout.config(engine))); }
    Entry logged(const std::string& message) const { return {Level::info, "agent-bridge", message}; }

    // Members are initialised in declaration order. layout reads home, root reads layout, and
    // version reads root and id, so moving one of them above what it reads would use an object
    // that is not yet built.
    lumorra::testing::TemporaryHome home;
    AgentBridgeServiceLayout layout{home.path(), home.path() / "Library/Application Support", home.path() / "Runtime"};
    fs::path root = layout.root();
    std::string id = std::string(64, 'c');
    fs::path version = root / "versions" / id;
    // Uses the uid of the process running the tests, so expected targets are built through
    // domain() and target() and never written out with a fixed number.
    lumorra::testing::FakeLaunchdDomain domain{static_cast<std::uint32_t>(::getuid())};
    lumorra::testing::ManualClock clock;
    // A status for a command instead of the domain's answer; none lets the domain answer.
    std::function<std::optional<int>(const std::vector<std::string>&)> refuse;
    // kill(pid, 0) by pid; a process not listed is gone.
    std::map<std::int32_t, std::function<int()>> signals;
    int sleeps = 0;
    int storageKeysEnsured = 0;
    std::shared_ptr<lumorra::testing::RecordingSystemLog> log = std::make_shared<lumorra::testing::RecordingSystemLog>();
};

TEST_F(ManagedService, TheManagedEnginesFileIsCompactSortedPrivateAndReadBackAsASet) {
    const auto subject = manager();
    const fs::path file = home.path() / ".lumorra/desktop-managed-engines.json";
    // A missing file reads as an empty set and not as a failure, which is the state before the
    // first engine is managed.
    EXPECT_EQ(subject->readManagedEngines(), std::set<AgentEngine>());

    subject->writeManagedEngines({AgentEngine::cursor, AgentEngine::claude});
    EXPECT_EQ(textOf(file), "{\"engines\":[\"claude\",\"cursor\"]}\n");
    EXPECT_EQ(lumorra::testing::modeOf(file), 0600u);
    EXPECT_EQ(lumorra::testing::modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(subject->readManagedEngines(), (std::set<AgentEngine>{AgentEngine::claude, AgentEngine::cursor}));
    // The names go by their text, not by the engines' order.
    subject->writeManagedEngines({AgentEngine::qvt, AgentEngine::antigravity, AgentEngine::codex});
    EXPECT_EQ(textOf(file), "{\"engines\":[\"antigravity\",\"codex\",\"qvt\"]}\n");
    subject->writeManagedEngines({});
    EXPECT_EQ(textOf(file), "{\"engines\":[]}\n");

    // Other keys are ignored and repeated names collapse, up to exactly 4,096 bytes.
    std::string text = R"({"other":{"x":1},"engines":["codex","codex"]})";
    // The text is 45 bytes long, so 4,051 spaces are added to reach 4,096. Trailing spaces are
    // valid JSON whitespace, so the length is the only thing under test. The next test uses 4,097
    // bytes and is refused.
    text += std::string(4'096 - text.size(), ' ');
    writeText(file, text);
    EXPECT_EQ(subject->readManagedEngines(), std::set<AgentEngine>{AgentEngine::codex});

    EXPECT_EQ(subject->engineRestartDebt(AgentEngine::codex), home.path() / ".lumorra/desktop-codex-restart-debt");
}

// Each entry puts one kind of bad file in place, and both the direct reader and ownsLifecycle must
// throw. An unreadable set must not pass for an empty one, since the manager would then take a
// managed engine for one it does not own.
TEST_F(ManagedService, AManagedEnginesFileThatIsNotTheSetFailsEveryReader) {
    const auto subject = manager();
    const fs::path file = home.path() / ".lumorra/desktop-managed-engines.json";
    const std::function<void()> breakings[] = {
        [&] { writeText(file, R"({"engines":["claude","x"]})"); },
        [&] {
            std::string text = R"({"engines":["claude"]})";
            // Pads with spaces, so the content is still valid JSON naming a known engine and only
            // the one byte over the limit can cause the refusal.
            text.resize(4'097, ' ');
            writeText(file, text);
        },
        [&] { writeText(file, R"(["claude"])"); },
        [&] { writeText(file, R"({"engines":"claude"})"); },
        [&] { writeText(file, R"({"engines":[1]})"); },
        [&] { writeText(file, R"({})"); },
        [&] { writeText(file, "not json"); },
        [&] { fs::create_directories(file); },
        [&] {
            // The link leads to a file whose content would be accepted, so the refusal is about
            // the link itself and not about what it points to.
            writeText(home.path() / "elsewhere.json", R"({"engines":["claude"]})");
            fs::create_symlink(home.path() / "elsewhere.json", file);
        },
    };
    for (std::size_t i = 0; i < std::size(breakings); ++i) {
        // remove_all is needed because one of the cases leaves a directory at this path. For the
        // symlink case it removes the link and leaves the target alone.
        fs::remove_all(file);
        breakings[i]();
        EXPECT_EQ(caseThrownBy([&] { subject->readManagedEngines(); }), Case::invalidLocalConfig) << i;
        EXPECT_EQ(caseThrownBy([&] { subject->ownsLifecycle(AgentEngine::claude); }), Case::invalidLocalConfig) << i;
    }
}

TEST_F(ManagedService, WithoutReloadALoadedJobOfEitherBuildKeepsTheEngine) {
    for (const std::string& label : {std::string("ai.lumorra.desktop-bridge.codex"), std::string("ai.lumorra.desktop-bridge.debug.codex")}) {
        domain.jobs.clear();
        domain.commands.clear();
        // Neither the list path nor the program exists and there is no process, so being loaded is
        // by itself enough to keep the engine as it is.
        domain.jobs[label] = {"/x.plist", "/n", {"/n"}, {}, std::nullopt};
        // Asks for a transition as well, which shows that the check for a loaded job comes before
        // any import of credentials: no storage key is ensured and no list is written.
        manager(kInstalledApp)->startEngineService(AgentEngine::codex, false, true);
        EXPECT_EQ(domain.changes(), Commands()) << label;
        EXPECT_FALSE(fs::exists(list("ai.lumorra.desktop-bridge.codex")));
        EXPECT_EQ(storageKeysEnsured, 0);
    }
    // Only the three supervised engines have jobs here.
    domain.commands.clear();
    for (const AgentEngine engine : {AgentEngine::grok, AgentEngine::kimi, AgentEngine::pi}) {
        for (const bool reload : {false, true}) {
            EXPECT_EQ(caseThrownBy([&] { manager()->startEngineService(engine, reload, false); }), Case::lifecycleNotOwned);
        }
    }
    // Compares every recorded command and not only the changes, so an unsupported engine is
    // refused before launchd is even queried, with or without reload.
    EXPECT_EQ(domain.commands, Commands());
}

// Both builds' jobs are stopped before the new one is bootstrapped, so two supervisors never serve
// codex at once. The debug job is disabled as well, while the release label is enabled ahead of
// its bootstrap.
TEST_F(ManagedService, AReloadRewritesTheListStopsBothBuildsAndBootstrapsWithoutAKickstart) {
    load("ai.lumorra.desktop-bridge.codex", {"/old/node", "/old/main.js", "supervisor", "--engine", "codex"});
    domain.jobs["ai.lumorra.desktop-bridge.debug.codex"] = {"/d.plist", "/n", {"/n"}, {}, std::nullopt};
    const auto subject = manager();
    subject->startEngineService(AgentEngine::codex, true, false);

    const fs::path file = list("ai.lumorra.desktop-bridge.codex");
    // changes() leaves out the print queries, which remain in commands. That is why the query made
    // before the first stop is checked separately below.
    EXPECT_EQ(domain.changes(), (Commands{{"bootout", target("ai.lumorra.desktop-bridge.codex")},
                                   {"bootout", target("ai.lumorra.desktop-bridge.debug.codex")},
                                   {"disable", target("ai.lumorra.desktop-bridge.debug.codex")},
                                   {"enable", target("ai.lumorra.desktop-bridge.codex")},
                                   {"bootstrap", domain.domain(), file.string()}}));
    EXPECT_EQ(domain.commandsOf("kickstart"), Commands());
    // Each stop asked first whether the job was loaded.
    EXPECT_EQ(domain.commands.front(), (std::vector<std::string>{"print", target("ai.lumorra.desktop-bridge.codex")}));
    // The list holds the resolved path inside the version directory, not one that goes through
    // "current", so moving the link later does not change which node this job names.
    const std::string node = fs::canonical(version / "bin/node").string();
    EXPECT_EQ(argumentsOf("ai.lumorra.desktop-bridge.codex")->front(), node);
    // The loaded job has the new node too, so the list was already rewritten when bootstrap read
    // it. With the order reversed, the job would still carry /old/node.
    EXPECT_EQ(domain.jobs.at("ai.lumorra.desktop-bridge.codex").arguments.front(), node);
    EXPECT_FALSE(domain.jobs.contains("ai.lumorra.desktop-bridge.debug.codex"));
    EXPECT_TRUE(domain.disabled.contains("ai.lumorra.desktop-bridge.debug.codex"));
    // The direct form asks no credential.
    EXPECT_EQ(storageKeysEnsured, 0);
}

TEST_F(ManagedService, WithoutReloadAMissingListIsWrittenAndAnExistingDirectOneKept) {
    const auto subject = manager();
    subject->startEngineService(AgentEngine::cursor, false, false);
    // Index 2 is the role, after the node path at 0 and the script at 1.
    EXPECT_EQ(argumentsOf("ai.lumorra.desktop-bridge.cursor")->at(2), "supervisor");
    EXPECT_TRUE(domain.jobs.contains("ai.lumorra.desktop-bridge.cursor"));

    // The job has to go first, because a loaded job would end the second start before the list is
    // looked at.
    domain.jobs.clear();
    domain.commands.clear();
    // This list names a different node and script and has no known role, yet a start without
    // reload must keep it byte for byte and load the job from it.
    const std::string kept = plistWithArguments("ai.lumorra.desktop-bridge.cursor", {"/usr/local/bin/node", "/my/cli.js", "x"});
    writeText(list("ai.lumorra.desktop-bridge.cursor"), kept);
    subject->startEngineService(AgentEngine::cursor, false, false);
    EXPECT_EQ(textOf(list("ai.lumorra.desktop-bridge.cursor")), kept);
    EXPECT_EQ(domain.jobs.at("ai.lumorra.desktop-bridge.cursor").arguments.at(1), "/my/cli.js");

    // A refused step ends the start.
    domain.jobs.clear();
    domain.commands.clear();
    // Refuses only enable, with status 37. The error must carry that same status, and the
    // bootstrap that would follow must not be attempted.
    refuse = [](const std::vector<std::string>& command) -> std::optional<int> {
        return command.front() == "enable" ? std::optional<int>(37) : std::nullopt;
    };
    try {
        subject->startEngineService(AgentEngine::cursor, false, false);
        ADD_FAILURE() << "started past a refused enable";
    } catch (const AgentBridgeServiceError& error) {
        EXPECT_EQ(error, AgentBridgeServiceError::launchctlFailed(37));
    }
    EXPECT_EQ(domain.commandsOf("bootstrap"), Commands());
}

TEST_F(ManagedService, ATranslocatedAppKeepsAnOlderListAndOtherwisePreparesTheCredentialBeforeFailingToNameItself) {
    // This manager has no executable, so it leaves a direct list, the older launcher's form, for
    // the disk-image app to find.
    manager()->writeEngineLaunchAgent(AgentEngine::codex);
    const fs::path file = list("ai.lumorra.desktop-bridge.codex");
    const std::string direct = textOf(file);
    const auto subject = manager(kDiskImageApp);

    // With an older list present, failing to name the app is not fatal: the start logs the reason
    // and bootstraps the list as it stands. No storage key is needed, because the direct form does
    // not read the credential store.
    subject->startEngineService(AgentEngine::codex, false, false);
    EXPECT_EQ(log->entries(), std::vector<Entry>{logged("bridge codex kept on the older launcher: App not installed")});
    EXPECT_EQ(textOf(file), direct);
    EXPECT_EQ(domain.changes(), (Commands{{"disable", target("ai.lumorra.desktop-bridge.debug.codex")},
                                   {"enable", target("ai.lumorra.desktop-bridge.codex")},
                                   {"bootstrap", domain.domain(), file.string()}}));
    EXPECT_EQ(storageKeysEnsured, 0);

    // With reload the exec-agent form is wanted: the credential first, and none in the store fails there.
    domain.commands.clear();
    // The missing credential is reported before the storage key is ensured, so the count stays at
    // 0. No job is stopped either, so the codex job bootstrapped above stays loaded.
    EXPECT_EQ(credentialCaseThrownBy([&] { subject->startEngineService(AgentEngine::codex, true, false); }),
              BridgeCredentialSecretError::Case::credentialMissing);
    EXPECT_EQ(storageKeysEnsured, 0);
    EXPECT_EQ(domain.changes(), Commands());
    // With one the list cannot name a disk-image app.
    subject->credentials()->write({"token-1", "bridge-1"}, credentialEngine(AgentEngine::codex));
    // With a credential stored, the start gets one step further: the key is ensured, count 1, and
    // then writing the list fails. Since that happens before any stop, the old list and the loaded
    // job both survive.
    EXPECT_EQ(caseThrownBy([&] { subject->startEngineService(AgentEngine::codex, true, false); }), Case::invalidRuntimePath);
    EXPECT_EQ(storageKeysEnsured, 1);
    EXPECT_EQ(textOf(file), direct);
    EXPECT_EQ(domain.changes(), Commands());
    // Nor can a missing list be written without reload.
    domain.jobs.clear();
    fs::remove(file);
    EXPECT_EQ(caseThrownBy([&] { subject->startEngineService(AgentEngine::codex, false, false); }), Case::invalidRuntimePath);
    EXPECT_EQ(storageKeysEnsured, 2);
    EXPECT_EQ(log->entries().size(), 1u);
}

TEST_F(ManagedService, AnInstalledAppImportsFromAnOlderLauncherOrOnATransitionAndStripsTheFileOnceItsAgentRuns) {
    const auto subject = manager(kInstalledApp);
    // An older launcher's list: the file's credential moves into the store.
    manager()->writeEngineLaunchAgent(AgentEngine::codex);
    writeConfig(AgentEngine::codex, {{"bridgeId", "bridge-1"}, {"token", "token-1"}, {"url", "wss://relay"}});
    // No transition is requested here, so the direct list on disk is what triggers the import.
    // Afterwards the list has the exec-agent form and the config has lost only its token, keeping
    // bridgeId and url.
    subject->startEngineService(AgentEngine::codex, false, false);
    EXPECT_EQ(subject->credentials()->read(credentialEngine(AgentEngine::codex)), (BridgeCredential{"token-1", "bridge-1"}));
    EXPECT_EQ(storageKeysEnsured, 1);
    EXPECT_EQ(argumentsOf("ai.lumorra.desktop-bridge.codex"),
              (std::vector<std::string>{kInstalledApp, "--exec-agent", "bridge-supervisor-codex"}));
    EXPECT_EQ(domain.jobs.at("ai.lumorra.desktop-bridge.codex").arguments.at(1), "--exec-agent");
    EXPECT_EQ(configOf(AgentEngine::codex), (nlohmann::json{{"bridgeId", "bridge-1"}, {"url", "wss://relay"}}));

    // An exec-agent list already: only a transition takes the file's credential over the stored one.
    subject->writeEngineLaunchAgent(AgentEngine::cursor);
    // The store and the file hold different tokens for the same bridge, so the token read back
    // shows which of the two won.
    subject->credentials()->write({"token-old", "bridge-2"}, credentialEngine(AgentEngine::cursor));
    writeConfig(AgentEngine::cursor, {{"bridgeId", "bridge-2"}, {"token", "token-new"}});
    subject->startEngineService(AgentEngine::cursor, false, false);
    EXPECT_EQ(subject->credentials()->read(credentialEngine(AgentEngine::cursor)), (BridgeCredential{"token-old", "bridge-2"}));
    // Stopping is required here, as a start without reload returns early while the job is loaded
    // and would never reach the import.
    subject->stopEngineService(AgentEngine::cursor);
    // Written again so that the transition is sure to find token-new, whatever the first start did
    // to the file.
    writeConfig(AgentEngine::cursor, {{"bridgeId", "bridge-2"}, {"token", "token-new"}});
    subject->startEngineService(AgentEngine::cursor, false, true);
    EXPECT_EQ(subject->credentials()->read(credentialEngine(AgentEngine::cursor)), (BridgeCredential{"token-new", "bridge-2"}));
    EXPECT_FALSE(configOf(AgentEngine::cursor).contains("token"));
    EXPECT_EQ(domain.commandsOf("kickstart"), Commands());
}

TEST_F(ManagedService, StartingWhenPairedSkipsAnOwedRestoreAndAnEngineWithoutCredential) {
    const auto subject = manager(kInstalledApp);
    // The entry holds no value, so its presence alone marks a restore as owed. The start returns
    // false before any launchctl query, even though reload was asked for.
    subject->state().pendingStoreRestores[AgentEngine::codex] = std::nullopt;
    EXPECT_FALSE(subject->startEngineServiceIfPaired(AgentEngine::codex, true, false));
    EXPECT_EQ(domain.commands, Commands());

    // A missing credential is an expected state here: it gives false and a log line, not an
    // exception, and no list is left behind.
    EXPECT_FALSE(subject->startEngineServiceIfPaired(AgentEngine::claude, false, false));
    EXPECT_EQ(domain.changes(), Commands());
    EXPECT_FALSE(fs::exists(list("ai.lumorra.desktop-bridge.claude")));
    EXPECT_EQ(log->entries(), (std::vector<Entry>{logged("bridge codex not started: store restore pending"),
                                                  logged("bridge claude not started: no credential")}));

    subject->credentials()->write({"token-1", "bridge-1"}, credentialEngine(AgentEngine::claude));
    EXPECT_TRUE(subject->startEngineServiceIfPaired(AgentEngine::claude, false, false));
    EXPECT_TRUE(domain.jobs.contains("ai.lumorra.desktop-bridge.claude"));
    // Other failures pass on.
    EXPECT_EQ(caseThrownBy([&] { subject->startEngineServiceIfPaired(AgentEngine::grok, false, false); }),
              Case::lifecycleNotOwned);
}

TEST_F(ManagedService, StoppingAnEngineBootsOutEachLoadedBuildAndEndsAtAFailedBootout) {
    domain.jobs["ai.lumorra.desktop-bridge.debug.claude"] = {"/d.plist", "/n", {"/n"}, {}, std::nullopt};
    const auto subject = manager();
    subject->stopEngineService(AgentEngine::claude);
    // The release job is queried, found absent and not booted out. The debug job is queried,
    // booted out and then queried once more to confirm that it is gone.
    EXPECT_EQ(domain.commands, (Commands{{"print", target("ai.lumorra.desktop-bridge.claude")},
                                         {"print", target("ai.lumorra.desktop-bridge.debug.claude")},
                                         {"bootout", target("ai.lumorra.desktop-bridge.debug.claude")},
                                         {"print", target("ai.lumorra.desktop-bridge.debug.claude")}}));

    domain.commands.clear();
    domain.jobs["ai.lumorra.desktop-bridge.claude"] = {"/c.plist", "/n", {"/n"}, {}, std::nullopt};
    domain.jobs["ai.lumorra.desktop-bridge.debug.claude"] = {"/d.plist", "/n", {"/n"}, {}, std::nullopt};
    // With bootout refused, the release job's failure ends the stop, so the debug job is neither
    // booted out nor lost.
    refuse = [](const std::vector<std::string>& command) -> std::optional<int> {
        return command.front() == "bootout" ? std::optional<int>(5) : std::nullopt;
    };
    EXPECT_EQ(caseThrownBy([&] { subject->stopEngineService(AgentEngine::claude); }), Case::launchctlFailed);
    EXPECT_EQ(domain.commandsOf("bootout"), (Commands{{"bootout", target("ai.lumorra.desktop-bridge.claude")}}));
    EXPECT_TRUE(domain.jobs.contains("ai.lumorra.desktop-bridge.debug.claude"));
}

TEST_F(ManagedService, AnOlderSingleSupervisorIsReplacedByTheCoordinatorAndOneJobPerEngine) {
    // The old supervisor runs every engine under the coordinator's label, as process 900.
    const std::vector<std::string> old = {"/usr/local/bin/node", "/usr/local/lib/desktop-bridge/main.js", "supervisor"};
    load(kCoordinator, old);
    domain.jobs.at(kCoordinator).environment = {{"PATH", "/usr/bin:/bin"}};
    // Replaces the list that load wrote with one that has no ProgramArguments, so the supervisor
    // role now appears only in the loaded job's arguments.
    writeText(list(kCoordinator), "<plist version=\"1.0\"><dict><key>Label</key><string>" + kCoordinator +
                                      "</string><key>EnvironmentVariables</key><dict/></dict></plist>");
    domain.run(kCoordinator, 900);
    int polls = 0;
    // The first two polls find process 900 alive and the third gets ESRCH. With one wait after
    // each live answer that makes two sleeps, as checked below.
    signals[900] = [&] { return ++polls < 3 ? 0 : ESRCH; };
    writeConfig(AgentEngine::claude, {{"bridgeId", "bridge-c"}, {"token", "token-c"}});
    writeConfig(AgentEngine::codex, {{"bridgeId", "bridge-x"}, {"token", "token-x"}});
    const auto subject = manager(kInstalledApp);

    subject->prepareIndependentTopology({AgentEngine::codex, AgentEngine::claude});

    // The old supervisor goes first, because it runs all the engines and would otherwise compete
    // with the new jobs. The engines follow, claude before codex although the call names codex
    // first, and the coordinator comes last under the label the old job has just released.
    EXPECT_EQ(domain.changes(), (Commands{{"bootout", target(kCoordinator)},
                                   {"disable", target("ai.lumorra.desktop-bridge.debug.claude")},
                                   {"enable", target("ai.lumorra.desktop-bridge.claude")},
                                   {"bootstrap", domain.domain(), list("ai.lumorra.desktop-bridge.claude").string()},
                                   {"disable", target("ai.lumorra.desktop-bridge.debug.codex")},
                                   {"enable", target("ai.lumorra.desktop-bridge.codex")},
                                   {"bootstrap", domain.domain(), list("ai.lumorra.desktop-bridge.codex").string()},
                                   {"disable", target(kDebugCoordinator)},
                                   {"enable", target(kCoordinator)},
                                   {"bootstrap", domain.domain(), list(kCoordinator).string()},
                                   {"kickstart", "-k", target(kCoordinator)}}));
    // The old process was waited for until it ended.
    EXPECT_GE(polls, 3);
    EXPECT_EQ(sleeps, 2);
    EXPECT_EQ(domain.jobs.at(kCoordinator).arguments.at(2), "coordinator");
    // The engines moved off the old launcher: their file credentials are in the store, out of the files.
    EXPECT_EQ(subject->credentials()->read(credentialEngine(AgentEngine::claude)), (BridgeCredential{"token-c", "bridge-c"}));
    EXPECT_EQ(subject->credentials()->read(credentialEngine(AgentEngine::codex)), (BridgeCredential{"token-x", "bridge-x"}));
    EXPECT_FALSE(configOf(AgentEngine::claude).contains("token"));
    EXPECT_FALSE(configOf(AgentEngine::codex).contains("token"));
    EXPECT_EQ(argumentsOf("ai.lumorra.desktop-bridge.codex")->at(1), "--exec-agent");
}

TEST_F(ManagedService, TheTopologyMoveTriesEveryEngineAndTheCoordinatorThenFailsWithTheFirstEngineFailure) {
    const auto subject = manager(kInstalledApp);
    // No runtime: nothing changes at all.
    fs::remove(root / "current");
    EXPECT_EQ(caseThrownBy([&] { subject->prepareIndependentTopology({AgentEngine::codex}); }), Case::invalidRuntimePath);
    EXPECT_EQ(domain.changes(), Commands());
    EXPECT_FALSE(fs::exists(home.path() / "Library/LaunchAgents"));
    fs::create_directory_symlink("versions/" + id, root / "current");

    // claude and codex have no credential; cursor's start is refused; the coordinator still starts.
    subject->credentials()->write({"token-3", "bridge-3"}, credentialEngine(AgentEngine::cursor));
    // Matches the whole command and so refuses only cursor's enable, with status 9. The other
    // engines and the coordinator get the domain's normal answers.
    refuse = [this](const std::vector<std::string>& command) -> std::optional<int> {
        return command == std::vector<std::string>{"enable", target("ai.lumorra.desktop-bridge.cursor")} ? std::optional<int>(9)
                                                                                                          : std::nullopt;
    };
    try {
        // claude and codex are skipped with a log line, which does not count as a failure.
        // cursor's refusal is held until the coordinator has been started and is then thrown, so
        // one broken engine does not keep the coordinator down.
        subject->prepareIndependentTopology({AgentEngine::cursor, AgentEngine::codex, AgentEngine::claude});
        ADD_FAILURE() << "no failure";
    } catch (const AgentBridgeServiceError& error) {
        EXPECT_EQ(error, AgentBridgeServiceError::launchctlFailed(9));
    }
    EXPECT_TRUE(domain.jobs.contains(kCoordinator));
    EXPECT_EQ(log->entries(), (std::vector<Entry>{logged("bridge claude not started: no credential"),
                                                  logged("bridge codex not started: no credential")}));
    // Nothing old was loaded: no bootout, no transition.
    EXPECT_EQ(domain.commandsOf("bootout"), Commands());
}

TEST_F(ManagedService, ADebugCoordinatorServingWhileOursIsNotLoadedIsLeftAlone) {
    // Loads the debug job together with its list. Both are needed for it to count as serving and
    // to be handed back later.
    load(kDebugCoordinator, {"/n", "/main.js", "coordinator"});
    const auto subject = manager();
    subject->ensureCoordinatorRunning();
    EXPECT_EQ(domain.changes(), Commands());
    EXPECT_FALSE(fs::exists(list(kCoordinator)));
    // The snapshot records the label of the build that holds the role, which is what a hand-back
    // needs to restart the right job.
    EXPECT_EQ(subject->captureOppositeManagedServiceOwner(), ManagedServiceOwnerSnapshot{kDebugCoordinator});

    // Without its list the debug job could not be handed back.
    fs::remove(list(kDebugCoordinator));
    EXPECT_EQ(caseThrownBy([&] { subject->captureOppositeManagedServiceOwner(); }), Case::invalidLocalConfig);
    // Nor is it serving as the coordinator: ours is started, which fails at that capture before any change.
    EXPECT_EQ(caseThrownBy([&] { subject->ensureCoordinatorRunning(); }), Case::invalidLocalConfig);
    // Our list was written before the capture failed, so this failure leaves a file behind
    // although launchd itself was not changed.
    EXPECT_TRUE(subject->launchAgentIsCoordinator(list(kCoordinator)));
    EXPECT_EQ(domain.changes(), Commands());
    // With no debug job loaded there is no owner to remember, so the capture returns nothing
    // instead of throwing.
    domain.jobs.clear();
    EXPECT_EQ(subject->captureOppositeManagedServiceOwner(), std::nullopt);
}

TEST_F(ManagedService, AFailureAfterTakingTheCoordinatorFromTheDebugBuildHandsItBack) {
    load(kDebugCoordinator, {"/n", "/main.js", "coordinator"});
    const auto subject = manager();
    // ensureCoordinatorRunning would leave the serving debug job alone, so the test calls the
    // start directly and has to write the list itself first.
    subject->writeLaunchAgent();
    refuse = [this](const std::vector<std::string>& command) -> std::optional<int> {
        return command == std::vector<std::string>{"kickstart", "-k", target(kCoordinator)} ? std::optional<int>(5) : std::nullopt;
    };
    try {
        subject->startOrRestartManagedService(false);
        ADD_FAILURE() << "no failure";
    } catch (const AgentBridgeServiceError& error) {
        EXPECT_EQ(error, AgentBridgeServiceError::launchctlFailed(5));
    }
    // The first five commands take the role: the debug job is disabled and booted out, then ours
    // is enabled, bootstrapped and kickstarted, where status 5 stops it. The last five undo that,
    // removing and disabling ours before the debug job is enabled again and started, so the two
    // never serve together.
    EXPECT_EQ(domain.changes(), (Commands{{"disable", target(kDebugCoordinator)},
                                   {"bootout", target(kDebugCoordinator)},
                                   {"enable", target(kCoordinator)},
                                   {"bootstrap", domain.domain(), list(kCoordinator).string()},
                                   {"kickstart", "-k", target(kCoordinator)},
                                   {"bootout", target(kCoordinator)},
                                   {"disable", target(kCoordinator)},
                                   {"enable", target(kDebugCoordinator)},
                                   {"bootstrap", domain.domain(), list(kDebugCoordinator).string()},
                                   {"kickstart", "-k", target(kDebugCoordinator)}}));
    EXPECT_TRUE(domain.jobs.contains(kDebugCoordinator));
    EXPECT_FALSE(domain.jobs.contains(kCoordinator));

    // The hand-back's own failure is not the one reported.
    domain.commands.clear();
    // The hand-back above left the debug job loaded, so the same takeover can run again. Now its
    // hand-back also fails, with 7 at the enable, and the caller must still see 5, the failure
    // that began it.
    refuse = [this](const std::vector<std::string>& command) -> std::optional<int> {
        if (command == std::vector<std::string>{"kickstart", "-k", target(kCoordinator)}) return 5;
        if (command == std::vector<std::string>{"enable", target(kDebugCoordinator)}) return 7;
        return std::nullopt;
    };
    try {
        subject->startOrRestartManagedService(true);
        ADD_FAILURE() << "no failure";
    } catch (const AgentBridgeServiceError& error) {
        EXPECT_EQ(error, AgentBridgeServiceError::launchctlFailed(5));
    }
    // The refused enable ends the hand-back, so no bootstrap of the debug job follows it.
    EXPECT_EQ(domain.changes().back(), (std::vector<std::string>{"enable", target(kDebugCoordinator)}));

    // With no owner taken nothing is handed back.
    domain.jobs.clear();
    // refuse is still in force, so our kickstart fails with 5 again. With no debug job captured
    // beforehand, that kickstart is the last command and our job is not booted out.
    domain.commands.clear();
    EXPECT_EQ(caseThrownBy([&] { subject->startOrRestartManagedService(false); }), Case::launchctlFailed);
    EXPECT_EQ(domain.changes().back(), (std::vector<std::string>{"kickstart", "-k", target(kCoordinator)}));
}

TEST_F(ManagedService, TheCoordinatorIsRestartedOnlyWhenItsJobOrListIsNotTheExpectedOne) {
    const auto subject = manager();
    // Not loaded, no list: written, bootstrapped and kickstarted.
    subject->ensureCoordinatorRunning();
    EXPECT_EQ(domain.changes(), (Commands{{"disable", target(kDebugCoordinator)},
                                   {"enable", target(kCoordinator)},
                                   {"bootstrap", domain.domain(), list(kCoordinator).string()},
                                   {"kickstart", "-k", target(kCoordinator)}}));
    // Running as expected: nothing.
    domain.run(kCoordinator, 321);
    domain.commands.clear();
    subject->ensureCoordinatorRunning();
    EXPECT_EQ(domain.changes(), Commands());
    // Its list lost the keep-alive policy: rewritten and restarted with reload.
    writeText(list(kCoordinator), plistWithArguments(kCoordinator, {"/n", "/main.js", "coordinator"}));
    subject->ensureCoordinatorRunning();
    // On this path enable comes before bootout, whereas an engine reload boots out first and
    // enables afterwards. The two orders are separate and each is fixed by its own test.
    EXPECT_EQ(domain.changes(), (Commands{{"disable", target(kDebugCoordinator)},
                                   {"enable", target(kCoordinator)},
                                   {"bootout", target(kCoordinator)},
                                   {"bootstrap", domain.domain(), list(kCoordinator).string()},
                                   {"kickstart", "-k", target(kCoordinator)}}));
    EXPECT_TRUE(subject->launchAgentHasSeatPolicyKeepAlive());
    // A list that is not ours never reaches launchctl.
    domain.commands.clear();
    // The file sits at our path but carries the debug label. It is refused before the first
    // launchctl query, so commands stays empty and not only changes.
    writeText(list(kCoordinator), plistWithArguments(kDebugCoordinator, {"/n", "/main.js", "coordinator"}));
    EXPECT_EQ(caseThrownBy([&] { subject->startOrRestartManagedService(false); }), Case::invalidLocalConfig);
    EXPECT_EQ(domain.commands, Commands());
}

TEST_F(ManagedService, StoppingTheCoordinatorBootsItOutOnlyWhenLoaded) {
    const auto subject = manager();
    subject->stopManagedServiceIfLoaded();
    EXPECT_EQ(domain.changes(), Commands());
    // The list path does not have to exist, because the bootout addresses the job by its label.
    domain.jobs[kCoordinator] = {"/c.plist", "/n", {"/n"}, {}, std::nullopt};
    subject->stopManagedServiceIfLoaded();
    EXPECT_EQ(domain.changes(), (Commands{{"bootout", target(kCoordinator)}}));
    EXPECT_FALSE(domain.jobs.contains(kCoordinator));
}

// For claude the answer comes from the managed set first, then the live legacy list, then its
// disabled copy. The steps below change one source at a time to show which of them decides.
TEST_F(ManagedService, TheLifecycleIsOwnedForAManagedEngineOrAnOfficialLegacyListOrItsDisabledCopy) {
    const auto subject = manager();
    const std::string hub = (home.path() / ".lumorra/bin/cc-bridge-hub").string();
    const fs::path legacy = home.path() / "Library/LaunchAgents/ai.lumorra.cc-bridge.plist";
    const fs::path disabled = home.path() / "Library/LaunchAgents/ai.lumorra.cc-bridge.plist.lumorra-disabled";
    EXPECT_FALSE(subject->ownsLifecycle(AgentEngine::claude));

    // The list counts as official because it runs the hub under this home. With the same label but
    // /tmp/hub as its argument, as further down, it does not.
    writeText(legacy, plistWithArguments("ai.lumorra.cc-bridge", {"/bin/sh", hub}));
    EXPECT_TRUE(subject->ownsLifecycle(AgentEngine::claude));
    // The live list decides before its copy.
    writeText(disabled, plistWithArguments("ai.lumorra.cc-bridge", {"/bin/sh", hub}));
    // The live list is now foreign while the disabled copy is still official. The answer is false,
    // so the copy is consulted only when no live list exists.
    writeText(legacy, plistWithArguments("ai.lumorra.cc-bridge", {"/bin/sh", "/tmp/hub"}));
    EXPECT_FALSE(subject->ownsLifecycle(AgentEngine::claude));
    fs::remove(legacy);
    EXPECT_TRUE(subject->ownsLifecycle(AgentEngine::claude));
    // A list that cannot be read is a failure.
    fs::create_directories(legacy);
    EXPECT_EQ(caseThrownBy([&] { subject->ownsLifecycle(AgentEngine::claude); }), Case::invalidLocalConfig);

    // A managed engine needs no list.
    EXPECT_FALSE(subject->ownsLifecycle(AgentEngine::cursor));
    subject->writeManagedEngines({AgentEngine::cursor, AgentEngine::claude});
    EXPECT_TRUE(subject->ownsLifecycle(AgentEngine::cursor));
    // claude is now in the managed set, so the answer is true without touching the legacy path
    // that made the same call throw above.
    EXPECT_TRUE(subject->ownsLifecycle(AgentEngine::claude));
}

TEST_F(ManagedService, StrippingTokensRecordsTheNewFilesFirstWhileAJournalIsLoaded) {
    const auto subject = manager();
    writeConfig(AgentEngine::claude, {{"bridgeId", "bridge-c"}, {"token", "token-c"}});
    writeText(home.path() / ".lumorra/cc-identity.json", R"({"bridgeId":"bridge-c","token":"token-c"})");

    const fs::path config = layout.config(AgentEngine::claude);
    const fs::path identity = home.path() / ".lumorra/cc-identity.json";
    // The journal keeps file contents as raw bytes, so a file matches only when it is byte for
    // byte what was recorded, not when its JSON merely means the same.
    const auto bytesOf = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    AdoptionJournal journal;
    journal.files[config.string()] = {false, {bytesOf(textOf(config))}};
    journal.files[identity.string()] = {false, {bytesOf(textOf(identity))}};

    // A file changed behind the journal's back stops the strip before anything is written.
    writeText(identity, R"({"bridgeId":"bridge-c","token":"token-x"})");
    subject->state().adoptionJournal = journal;
    EXPECT_EQ(caseThrownBy([&] { subject->stripAdoptionFileTokens(AgentEngine::claude); }), Case::invalidLocalConfig);
    EXPECT_TRUE(configOf(AgentEngine::claude).contains("token"));

    writeText(identity, R"({"bridgeId":"bridge-c","token":"token-c"})");
    // Both files match their records again, so the strip goes through and each loses only its
    // token.
    subject->stripAdoptionFileTokens(AgentEngine::claude);
    EXPECT_EQ(configOf(AgentEngine::claude), (nlohmann::json{{"bridgeId", "bridge-c"}}));
    EXPECT_EQ(nlohmann::json::parse(textOf(identity)), (nlohmann::json{{"bridgeId", "bridge-c"}}));
    // Each new content was journaled (and sealed) before it was written.
    const AdoptionJournal& after = *subject->state().adoptionJournal;
    // The stripped bytes are appended to the values already recorded, so the last value must equal
    // what is now on disk.
    EXPECT_EQ(after.files.at(config.string()).values.back(), bytesOf(textOf(config)));
    EXPECT_EQ(after.files.at(identity.string()).values.back(), bytesOf(textOf(identity)));
    EXPECT_TRUE(fs::exists(layout.root() / "pending-adoption.sealed"));

    // Files without a token have nothing to record.
    const auto sealed = subject->state().adoptionJournalBytes;
    EXPECT_NO_THROW(subject->stripAdoptionFileTokens(AgentEngine::claude));
    EXPECT_EQ(subject->state().adoptionJournalBytes, sealed);
}

}  // namespace
}  // namespace lumorra::mackit
