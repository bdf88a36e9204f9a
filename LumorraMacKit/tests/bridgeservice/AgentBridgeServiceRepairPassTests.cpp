/*
 * Drives `ensureManagedServiceRunning` against a fake launchd domain and checks the files, jobs
 * and credentials it leaves behind. The pass takes the adoption lock, ends quietly without managed
 * engines, imports legacy credentials, moves device ids, installs the runtime, then starts the
 * engines and the coordinator. Marker files record restarts still owed and go away only once these
 * have succeeded. Managers built by one test share its home, domain, clock and credential store,
 * so a second manager carries on from what the first left. Time and process signals are simulated.
 */
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/engines/BridgeCredentialEngine.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Hex.h"

#include "support/BridgeTokens.h"
#include "support/BundledRuntime.h"
#include "support/FakeLaunchdDomain.h"
#include "support/ServiceErrorCase.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Case = AgentBridgeServiceError::Case;
using Commands = std::vector<std::vector<std::string>>;
using Engines = std::set<AgentEngine>;

using testing::bridgeToken;
using testing::caseThrownBy;
using testing::writeBundledRuntime;
using testing::textOf;
using testing::writeText;

const std::string kInstalledApp = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";
const std::string kCoordinator = "ai.lumorra.desktop-bridge";
// The three ids differ only in the repeated character. kPrevious is handed to the pass as the
// earlier id it may replace; kOtherComputer is never handed to it, so a configuration naming it is
// foreign.
const std::string kThisComputer = "computer-" + std::string(64, 'a');
const std::string kOtherComputer = "computer-" + std::string(64, 'b');
const std::string kPrevious = "computer-" + std::string(64, 'c');

std::string job(AgentEngine engine) { return AgentBridgeServiceManager::engineServiceLabel(engine); }

// One user's machine for the repair pass: a fake launchd domain, a bundle with a runtime to install, a
// credential store of this computer whose legacy-launcher answer the test decides, and the markers.
class RepairPass : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so a value left by the shell or another test
    // is dropped first. The body runs after all members are initialised, which is why `layout` can
    // be used here although it is declared further down.
    RepairPass() {
        ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");
        writeBundledRuntime(layout.bundledRuntime,
                            {{"bin/node", "#!/bin/sh\n"}, {"desktop-bridge/dist/main.js", "// bridge\n"}});
    }

    // Each call builds a fresh manager with empty in-memory state over the fixture's shared
    // folders, jobs and credentials. The options borrow the clock and the fixture itself, so a
    // manager must not outlive its test.
    std::unique_ptr<AgentBridgeServiceManager> manager(std::optional<fs::path> executable = std::nullopt,
                                                       core::FileSystem* fileSystem = nullptr) {
        AgentBridgeServiceManager::Options options;
        options.layout = layout;
        options.fileSystem = fileSystem;
        // `refuse` is passed by address, so a test may assign it after building the manager and
        // still have it take effect.
        domain.configure(options, home.path(), &refuse);
        // This is 2 to the 40th bytes, 1 TiB. The cast comes before the shift because shifting a
        // 32-bit int by 40 is undefined.
        options.availableCapacity = [](const fs::path&) { return std::int64_t(1) << 40; };
        options.execAgentExecutable = executable;
        options.credentials = credentials;
        options.ensureE2EStorageKey = [] {};
        options.clock = &clock;
        // Sleeping moves the manual clock by the requested time, so waits with a deadline run out
        // without real delay.
        options.sleep = [this](core::Duration d) { clock.advance(d); };
        // ESRCH means no such process: every signalled process counts as already gone. The tests
        // use invented process ids, which must never reach a real process.
        options.signalProcess = [](std::int32_t) { return ESRCH; };
        // The same 64 characters come back whether or not minting is allowed, so the adoption
        // secret touches no file here.
        options.adoptionSecret = [](bool) { return std::optional<std::string>(std::string(64, 'a')); };
        return std::make_unique<AgentBridgeServiceManager>(std::move(options));
    }

    // The runtime installed, the coordinator's list and every engine's list written, nothing loaded.
    void topology(AgentBridgeServiceManager& subject, const Engines& engines) {
        // Only writes files: no job gets loaded, and the engines' configurations are left to the
        // test. The managed engines file written last is the one without which the pass ends
        // early.
        subject.installRuntime();
        subject.writeLaunchAgent();
        for (const AgentEngine engine : engines) subject.writeEngineLaunchAgent(engine);
        subject.writeManagedEngines(engines);
    }
    void writeConfig(AgentEngine engine, const nlohmann::json& config) { writeText(layout.config(engine), config.dump()); }
    nlohmann::json configOf(AgentEngine engine) const { return nlohmann::json::parse(textOf(layout.config(engine))); }
    std::optional<BridgeCredential> stored(AgentEngine engine) { return credentials->read(credentialEngine(engine)); }
    // launchctl names a service as domain/label. `bootstrap` is the exception in these tests,
    // taking the domain and the list's path as two arguments.
    std::string target(const std::string& label) const { return domain.domain() + "/" + label; }
    fs::path list(const std::string& label) const { return home.path() / "Library/LaunchAgents" / (label + ".plist"); }
    // While this file exists, a restart is still owed to that one engine. The name contains the
    // engine's raw value, so engines are paid off independently.
    fs::path debt(AgentEngine engine) const {
        return home.path() / ".lumorra" / ("desktop-" + std::string(rawValue(engine)) + "-restart-debt");
    }
    // The marker for the service as a whole. It may go only when the complete pass has succeeded,
    // so one failing engine keeps it.
    fs::path globalDebt() const { return home.path() / ".lumorra/desktop-bridge-restart-debt"; }

    // `layout` and `credentials` are initialised from `home`, which therefore has to be declared
    // before them.
    lumorra::testing::TemporaryHome home;
    AgentBridgeServiceLayout layout{home.path(), home.path() / "Library/Application Support", home.path() / "Bundle/AgentBridgeRuntime"};
    lumorra::testing::FakeLaunchdDomain domain{static_cast<std::uint32_t>(::getuid())};
    lumorra::testing::ManualClock clock;
    // The credential ids whose legacy launcher the store takes as loaded.
    std::set<std::string> legacyLaunchers;
    // The launcher callback looks into `legacyLaunchers` at the time of the call, so a test can
    // fill the set after the store was made. The last callback fixes the id that the store takes
    // for this computer.
    std::shared_ptr<BridgeCredentialSecrets> credentials = std::make_shared<BridgeCredentialSecrets>(
        home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path()),
        [this](const BridgeCredentialEngine& engine) { return legacyLaunchers.contains(engine.id); },
        [] { return std::optional(kThisComputer); });
    // A status for a command instead of the domain's answer; none lets the domain answer.
    std::function<std::optional<int>(const std::vector<std::string>&)> refuse;
};

TEST_F(RepairPass, WithoutManagedEnginesNothingRunsAndUpToTheTopologyTheFirstFailureEndsIt) {
    // The text serves as a fingerprint: finding it unchanged later shows the marker was neither
    // removed nor rewritten.
    writeText(globalDebt(), "older debt");
    const auto subject = manager();
    // Another process holds the adoption lock: nothing is looked at.
    fs::create_directories(layout.root());
    // flock locks belong to the open file description, so a second open in the same process
    // conflicts just as another process would. The folder has to be created first, as O_CREAT
    // makes only the file. Closing the descriptor releases the lock again.
    const int other = ::open(subject->adoptionLockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(caseThrownBy([&] { subject->ensureManagedServiceRunning(kThisComputer, "user-1", std::nullopt); }),
              Case::lifecycleNotOwned);
    ::close(other);

    // No managed engines file: the pass ends before the runtime, the jobs and the markers.
    subject->ensureManagedServiceRunning(kThisComputer, "user-1", std::nullopt);
    // Here no command at all may have run, not even a query; later checks look only at
    // `changes()`.
    EXPECT_EQ(domain.commands, Commands());
    EXPECT_FALSE(fs::exists(layout.root() / "versions"));
    EXPECT_EQ(textOf(globalDebt()), "older debt");
    // The early return must release the lock and unwind the depth too, or the next pass would
    // start from a wrong count.
    EXPECT_EQ(subject->state().adoptionLock, -1);
    EXPECT_EQ(subject->state().adoptionOperationDepth, 0);

    // A bundle without a runtime stops it before any job is touched.
    subject->writeManagedEngines({AgentEngine::codex});
    // The configuration already names this computer, so no id has to be moved and the pass gets as
    // far as the missing runtime.
    writeConfig(AgentEngine::codex, {{"accountDeviceId", kThisComputer}});
    fs::remove_all(layout.bundledRuntime);
    EXPECT_EQ(caseThrownBy([&] { subject->ensureManagedServiceRunning(kThisComputer, "user-1", std::nullopt); }),
              Case::bundledRuntimeMissing);
    EXPECT_EQ(domain.changes(), Commands());
    EXPECT_TRUE(fs::exists(globalDebt()));
    // The lock is released when the pass throws as well.
    EXPECT_EQ(subject->state().adoptionLock, -1);
}

TEST_F(RepairPass, AMovedDeviceIdIsOwedAsARestartWithReloadMarkedBeforeTheConfigurationChanges) {
    const auto setup = manager();
    topology(*setup, {AgentEngine::claude});
    // The job must be loaded beforehand, otherwise the pass would have nothing to boot out and the
    // reload could not be seen.
    setup->startEngineService(AgentEngine::claude, false, false);
    credentials->write({bridgeToken({{"uid", "user-1"}}), "bridge-c"}, credentialEngine(AgentEngine::claude));
    writeConfig(AgentEngine::claude, {{"accountDeviceId", kPrevious}, {"bridgeId", "bridge-c"}});
    const std::string original = textOf(layout.config(AgentEngine::claude));
    writeText(globalDebt(), "older debt");
    domain.commands.clear();

    // At every replacement of a file, whether the marker is there while the configuration is still the old one.
    lumorra::testing::FaultInjectingFileSystem files;
    // Stays empty if no rename happens while the old configuration is in place, which fails the
    // check below just as false does.
    std::optional<bool> markedBeforeTheConfiguration;
    files.before(core::FileOperation::rename, [&](const std::string&) {
        // Each rename under the old configuration overwrites the answer, so the last one counts.
        // Renaming the marker itself into place would record false, as it is not there yet; the
        // rename that replaces the configuration comes later and must record true. Were the order
        // reversed, a crash in between would leave a new id with no restart owed.
        if (textOf(layout.config(AgentEngine::claude)) == original) markedBeforeTheConfiguration = fs::exists(debt(AgentEngine::claude));
    });
    // Only this manager uses the watching file system, so the renames made during setup are not
    // recorded.
    const auto subject = manager(std::nullopt, &files);
    subject->ensureManagedServiceRunning(kThisComputer, "user-1", kPrevious);

    EXPECT_EQ(markedBeforeTheConfiguration, true);
    // The whole object is compared: the id moves from kPrevious to kThisComputer, while `bridgeId`
    // stays and no key is added.
    EXPECT_EQ(configOf(AgentEngine::claude), (nlohmann::json{{"accountDeviceId", kThisComputer}, {"bridgeId", "bridge-c"}}));
    // Restarted with reload: the loaded job went out and came back from its rewritten list.
    const Commands changes = domain.changes();
    // Asserted because the next line steps four entries past the beginning. Changes after those
    // four, such as the coordinator's, are not compared in detail.
    ASSERT_GE(changes.size(), 4u);
    const Commands claude(changes.begin(), changes.begin() + 4);
    // `enable` has to precede `bootstrap`, since launchd refuses to load a disabled service. The
    // engine's debug label is disabled in the same sequence.
    EXPECT_EQ(claude, (Commands{{"bootout", target(job(AgentEngine::claude))},
                                {"disable", target("ai.lumorra.desktop-bridge.debug.claude")},
                                {"enable", target(job(AgentEngine::claude))},
                                {"bootstrap", domain.domain(), list(job(AgentEngine::claude)).string()}}));
    EXPECT_TRUE(domain.jobs.contains(kCoordinator));
    // Paid: both markers are gone.
    EXPECT_FALSE(fs::exists(debt(AgentEngine::claude)));
    EXPECT_FALSE(fs::exists(globalDebt()));

    // Nothing owed and everything running: the next pass changes nothing.
    domain.run(kCoordinator, 800);
    domain.commands.clear();
    // The previous id is passed again, but the configuration no longer names it, so no new debt
    // arises.
    subject->ensureManagedServiceRunning(kThisComputer, "user-1", kPrevious);
    EXPECT_EQ(domain.changes(), Commands());
}

TEST_F(RepairPass, AnEngineThatFailsToStartLeavesItsDebtWhileTheOthersAndTheCoordinatorStillStart) {
    const Engines engines{AgentEngine::claude, AgentEngine::codex, AgentEngine::cursor};
    const auto subject = manager();
    topology(*subject, engines);
    // All ids are already right, so the only debts are the markers written next: claude and codex
    // owe a restart, cursor does not.
    for (const AgentEngine engine : engines) writeConfig(engine, {{"accountDeviceId", kThisComputer}});
    for (const AgentEngine engine : {AgentEngine::claude, AgentEngine::codex}) writeText(debt(engine), "identity-update\n");
    writeText(globalDebt(), "older debt");
    // Two commands fail with different statuses, 9 for codex and 5 for the coordinator, so the
    // thrown error shows which one was kept. Anything else gets the domain's normal answer.
    refuse = [this](const std::vector<std::string>& command) -> std::optional<int> {
        if (command == std::vector<std::string>{"enable", target(job(AgentEngine::codex))}) return 9;
        if (command == std::vector<std::string>{"kickstart", "-k", target(kCoordinator)}) return 5;
        return std::nullopt;
    };

    try {
        subject->ensureManagedServiceRunning(kThisComputer, "user-1", std::nullopt);
        ADD_FAILURE() << "no failure";
    } catch (const AgentBridgeServiceError& error) {
        // The first failure, not the coordinator's later one.
        EXPECT_EQ(error, AgentBridgeServiceError::launchctlFailed(9));
    }
    // Codex is missing because its refused `enable` comes before `bootstrap`. The coordinator
    // stays loaded even though its kickstart was refused.
    EXPECT_EQ(domain.loadedLabels(), (std::set<std::string>{job(AgentEngine::claude), job(AgentEngine::cursor), kCoordinator}));
    EXPECT_EQ(domain.commandsOf("kickstart"), (Commands{{"kickstart", "-k", target(kCoordinator)}}));
    // Claude's restart succeeded and its marker is cleared, although the pass as a whole failed.
    // Codex's and the global marker survive, so a later pass still knows what is owed.
    EXPECT_FALSE(fs::exists(debt(AgentEngine::claude)));
    EXPECT_EQ(textOf(debt(AgentEngine::codex)), "identity-update\n");
    EXPECT_EQ(textOf(globalDebt()), "older debt");
}

TEST_F(RepairPass, ALiveLegacyCredentialOfThisComputerIsImportedAndOneNamingAnotherComputerIsNot) {
    // The differing `jti` values make the two tokens distinct, so the stored results below cannot
    // be confused.
    const std::string codexToken = bridgeToken({{"uid", "user-1"}, {"jti", "1"}});
    const std::string cursorToken = bridgeToken({{"uid", "user-1"}, {"jti", "2"}});
    // All three engines have a loaded legacy launcher, so the launcher is not what sets their
    // outcomes apart.
    legacyLaunchers = {"codex", "cursor", "claude"};
    const auto subject = manager();
    subject->writeManagedEngines({AgentEngine::codex, AgentEngine::cursor});
    writeConfig(AgentEngine::codex, {{"accountDeviceId", kThisComputer}, {"bridgeId", "bridge-x"}, {"token", codexToken}});
    writeConfig(AgentEngine::cursor, {{"accountDeviceId", kOtherComputer}, {"bridgeId", "bridge-y"}, {"token", cursorToken}});
    // The stored credential has the same bridge id as cursor's configuration. A wrongful import
    // would therefore show as `cursorToken` replacing "stored-token".
    credentials->write({"stored-token", "bridge-y"}, credentialEngine(AgentEngine::cursor));
    // Not managed: not the pass's to import.
    writeConfig(AgentEngine::claude, {{"accountDeviceId", kThisComputer}, {"bridgeId", "bridge-c"}, {"token", codexToken}});

    // Cursor's configuration of another computer cannot be moved onto this one, which ends the pass after
    // the import.
    EXPECT_EQ(caseThrownBy([&] { subject->ensureManagedServiceRunning(kThisComputer, "user-1", std::nullopt); }),
              Case::invalidLocalConfig);
    EXPECT_EQ(stored(AgentEngine::codex), (BridgeCredential{codexToken, "bridge-x"}));
    EXPECT_EQ(stored(AgentEngine::cursor), (BridgeCredential{"stored-token", "bridge-y"}));
    EXPECT_EQ(stored(AgentEngine::claude), std::nullopt);
    EXPECT_EQ(configOf(AgentEngine::cursor)["accountDeviceId"], kOtherComputer);
    // The refusal comes before the runtime is installed, so no versions folder exists.
    EXPECT_FALSE(fs::exists(layout.root() / "versions"));
}

TEST_F(RepairPass, TheTokensOfAnEngineRunningAsAnExecAgentAreStrippedUnlessTheyNameAnotherComputer) {
    const Engines engines{AgentEngine::claude, AgentEngine::codex, AgentEngine::cursor};
    // Passing an executable makes this manager run engines as exec agents, unlike the managers of
    // the other tests.
    const auto subject = manager(kInstalledApp);
    topology(*subject, engines);
    const std::string mine = bridgeToken({{"uid", "user-1"}});
    // Cursor's configuration names this computer and only the token inside it names another, so
    // the token's own target decides the outcome.
    const std::string foreign = bridgeToken({{"uid", "user-1"}, {"targetDeviceId", kOtherComputer}});
    writeConfig(AgentEngine::codex, {{"accountDeviceId", kThisComputer}, {"bridgeId", "bridge-x"}, {"token", mine}});
    writeConfig(AgentEngine::cursor, {{"accountDeviceId", kThisComputer}, {"bridgeId", "bridge-y"}, {"token", foreign}});
    writeConfig(AgentEngine::claude, {{"accountDeviceId", kThisComputer}, {"bridgeId", "bridge-c"}, {"token", mine}});
    // Codex and cursor run as exec agents already; claude still runs the copy's node.
    for (const AgentEngine engine : {AgentEngine::codex, AgentEngine::cursor}) {
        const std::vector<std::string> arguments{kInstalledApp, "--exec-agent", "bridge-supervisor-" + std::string(rawValue(engine))};
        // The job is planted straight into the domain as already loaded, with the installed app as
        // its program, so no launchctl command is needed for the setup.
        domain.jobs[job(engine)] = {list(job(engine)).string(), kInstalledApp, arguments, {}, 700};
    }
    // Claude's job runs a different program, so it does not count as an exec agent even though the
    // manager has an executable.
    domain.jobs[job(AgentEngine::claude)] = {list(job(AgentEngine::claude)).string(), "/n", {"/n", "/main.js"}, {}, 701};

    subject->ensureManagedServiceRunning(kThisComputer, "user-1", std::nullopt);
    // Comparing the whole object shows that the `token` key is gone, not just emptied, and that
    // the other fields are kept.
    EXPECT_EQ(configOf(AgentEngine::codex), (nlohmann::json{{"accountDeviceId", kThisComputer}, {"bridgeId", "bridge-x"}}));
    EXPECT_EQ(configOf(AgentEngine::cursor)["token"], foreign);
    // Same token as codex had, yet it stays: what the loaded job was running makes the difference.
    EXPECT_EQ(configOf(AgentEngine::claude)["token"], mine);
    EXPECT_FALSE(fs::exists(globalDebt()));
}

}  // namespace
}  // namespace lumorra::mackit
