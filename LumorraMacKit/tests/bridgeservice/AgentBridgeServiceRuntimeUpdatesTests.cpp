/*
 * Checks the two steps that move codex's running job to a newly bundled runtime: prepare, which
 * installs the bundled copy and points "current" at it, and activate, which restarts the job from
 * that copy. The fixture installs and starts version 1 and then bundles version 2, so a test
 * begins with an update waiting. Managers built by the fixture share one home, one fake launchd
 * domain, one clock and one credential store, while the files, links and locks are real. Activate
 * depends on an earlier prepare, and a refused step must leave the jobs as they were.
 */
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeUpdateError.h"

#include "LumorraMacKit/engines/BridgeCredentialEngine.h"

#include "LumorraCore/crypto/Sha256.h"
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

using testing::bridgeToken;
using testing::caseThrownBy;
using testing::sha256Hex;
using testing::textOf;
using testing::writeText;

const std::string kCodexJob = "ai.lumorra.desktop-bridge.codex";

// Whether the call was refused as an update that cannot be made now; any other error passes through.
template <class F>
bool refusedAsUnavailable(F&& call) {
    // An AgentBridgeServiceError is not caught here, so a lock or disk failure ends the test
    // instead of passing for a refusal.
    try {
        std::forward<F>(call)();
    } catch (const AgentBridgeUpdateError& error) {
        // An update error of another case gives false, the same answer as a call that did not
        // throw.
        return error.which() == AgentBridgeUpdateError::Case::unavailable;
    }
    return false;
}

// A machine whose bundle moves from one runtime version to the next while codex's supervised job runs
// the first, in the direct form, with a fake launchd domain and a credential store of its own.
class RuntimeUpdates : public ::testing::Test {
protected:
    // The order matters: version 1 has to be the bundled runtime when installRuntime copies it,
    // and bundle("2") then overwrites the same bundle folder. From there on the older runtime
    // exists only as the installed copy that the job runs.
    RuntimeUpdates() {
        ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");
        older = bundle("1");
        const auto setup = manager();
        setup->installRuntime();
        setup->startEngineService(AgentEngine::codex, false, false);
        domain.run(kCodexJob, 500);
        credentials->write({bridgeToken({{"uid", "user-1"}}), "bridge-x"}, credentialEngine(AgentEngine::codex));
        newer = bundle("2");
        // Drops the commands of the set-up, so a test that expects no changes sees its own
        // commands alone.
        domain.commands.clear();
    }

    // The bundle's runtime of `version`; its id.
    std::string bundle(const std::string& version) {
        // The id is the SHA-256 of the manifest's bytes, and the manifest lists the SHA-256 of
        // both files. The version goes into bin/node and the manifest, while main.js stays the
        // same. Bundling one version twice gives the same id, because the JSON object keeps its
        // keys sorted and so dumps to the same bytes.
        nlohmann::json listed = nlohmann::json::object();
        for (const auto& [path, content] : std::map<std::string, std::string>{
                 {"bin/node", "#!/bin/sh\n# " + version + "\n"}, {"desktop-bridge/dist/main.js", "// bridge\n"}}) {
            writeText(layout.bundledRuntime / path, content);
            listed[path] = sha256Hex(content);
        }
        const std::string manifest = nlohmann::json{{"version", version}, {"architecture", "arm64"}, {"files", listed}}.dump();
        writeText(layout.bundledRuntime / "manifest.json", manifest);
        return sha256Hex(manifest);
    }

    std::unique_ptr<AgentBridgeServiceManager> manager() {
        AgentBridgeServiceManager::Options options;
        options.layout = layout;
        // The refusal hook goes in by address, so a test can set it after its manager is built and
        // still have it consulted.
        domain.configure(options, home.path(), &refuse);
        // The install asks for the free space while it is under way, which makes this the point
        // where a test can act in the middle of a prepare. Both members are read at the time of
        // the call, so later changes to them count.
        options.availableCapacity = [this](const fs::path&) {
            if (duringInstall) duringInstall();
            return capacity;
        };
        options.execAgentExecutable = std::optional<fs::path>();
        options.launchdJobPrint = [](const std::string&) { return std::optional<std::string>(); };
        options.credentials = credentials;
        options.ensureE2EStorageKey = [] {};
        options.clock = &clock;
        // Sleeping moves the manual clock forward, so a wait measured on that clock reaches its
        // deadline without real time passing.
        options.sleep = [this](core::Duration d) { clock.advance(d); };
        // ESRCH is the answer for a process that does not exist, so a process the manager signals
        // looks gone already.
        options.signalProcess = [](std::int32_t) { return ESRCH; };
        options.adoptionSecret = [](bool) { return std::optional<std::string>(std::string(64, 'a')); };
        return std::make_unique<AgentBridgeServiceManager>(std::move(options));
    }

    // The version "current" names.
    std::string current() const { return fs::read_symlink(layout.root() / "current").filename().string(); }
    // Looks for the version's folder alone: a copy can be installed without being the one
    // "current" names.
    bool installed(const std::string& id) const { return fs::exists(layout.root() / "versions" / id); }

    // Declared first because the layout and the credential store are built from its path, and
    // members are initialized in order of declaration.
    lumorra::testing::TemporaryHome home;
    AgentBridgeServiceLayout layout{home.path(), home.path() / "Library/Application Support", home.path() / "Bundle/AgentBridgeRuntime"};
    lumorra::testing::FakeLaunchdDomain domain{static_cast<std::uint32_t>(::getuid())};
    lumorra::testing::ManualClock clock;
    // Shared with the managers, so a credential a test writes here is the one a manager already
    // built will read.
    std::shared_ptr<BridgeCredentialSecrets> credentials = std::make_shared<BridgeCredentialSecrets>(
        home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path()),
        [](const BridgeCredentialEngine&) { return false; });
    // A returned number becomes the status of that launchctl command; nullopt leaves the answer to
    // the fake domain.
    std::function<std::optional<int>(const std::vector<std::string>&)> refuse;
    // 2^40 bytes, ample for the two small files; a test sets it to 0 to make the install run out
    // of space.
    std::int64_t capacity = std::int64_t(1) << 40;
    // Runs while the runtime is being installed.
    std::function<void()> duringInstall;
    std::string older;
    std::string newer;
};

// A snapshot pairs the bundled runtime's id with the id the job runs. It reads {newer, older}
// before and after the prepare, and {newer, newer} once the job has been restarted.
TEST_F(RuntimeUpdates, PrepareInstallsTheBundlesCopyAndActivateRestartsTheJobFromIt) {
    const auto subject = manager();
    EXPECT_EQ(subject->runtimeUpdateSnapshot(AgentEngine::codex), (AgentBridgeRuntimeUpdateSnapshot{newer, older}));

    // Not prepared yet: "current" still names the running copy.
    EXPECT_TRUE(refusedAsUnavailable([&] { subject->activateRuntimeUpdate(AgentEngine::codex, newer, "user-1"); }));
    EXPECT_EQ(domain.changes(), Commands());

    subject->prepareRuntimeUpdate(AgentEngine::codex, newer, "user-1");
    EXPECT_EQ(current(), newer);
    // The job keeps running its copy, which stays.
    EXPECT_EQ(domain.changes(), Commands());
    // The running job's program lies in this folder, so the prepare must not clear it away.
    EXPECT_TRUE(installed(older));
    EXPECT_EQ(subject->runtimeUpdateSnapshot(AgentEngine::codex), (AgentBridgeRuntimeUpdateSnapshot{newer, older}));

    // The token's uid is "user-1", so this call also shows that the account is compared without
    // regard to letter case.
    subject->activateRuntimeUpdate(AgentEngine::codex, newer, "USER-1");
    EXPECT_EQ(domain.commandsOf("bootout"), (Commands{{"bootout", domain.domain() + "/" + kCodexJob}}));
    EXPECT_EQ(domain.commandsOf("bootstrap").size(), 1u);
    // Tells the fake domain that the restarted job now has a process, before the snapshot is asked
    // what it runs.
    domain.run(kCodexJob, 501);
    EXPECT_EQ(subject->runtimeUpdateSnapshot(AgentEngine::codex), (AgentBridgeRuntimeUpdateSnapshot{newer, newer}));
    // With -1 no lock is held, and a depth of 0 means that no operation is still counted as under
    // way.
    EXPECT_EQ(subject->state().adoptionLock, -1);
    EXPECT_EQ(subject->state().adoptionOperationDepth, 0);

    // A restart that fails is the activate's failure.
    refuse = [](const std::vector<std::string>& command) -> std::optional<int> {
        return command.front() == "bootstrap" ? std::optional<int>(5) : std::nullopt;
    };
    // A restart that breaks surfaces as a launchctl failure, not as an unavailable update, so a
    // caller can tell it from a refusal.
    EXPECT_EQ(caseThrownBy([&] { subject->activateRuntimeUpdate(AgentEngine::codex, newer, "user-1"); }), Case::launchctlFailed);
}

TEST_F(RuntimeUpdates, EachUnmetConditionRefusesBothStepsWithNothingInstalledOrStarted) {
    // Kept apart from newer, which the loop assigns again; the last assertion of a row compares
    // the two.
    const std::string target = newer;
    const BridgeCredentialEngine codex = credentialEngine(AgentEngine::codex);
    // Each one precondition that does not hold.
    const std::pair<const char*, std::function<void(AgentBridgeServiceManager&)>> refusals[] = {
        {"an open install", [](AgentBridgeServiceManager& m) { m.state().transactions[AgentEngine::codex] = {}; }},
        {"disconnected", [this](AgentBridgeServiceManager&) { writeText(home.path() / ".lumorra/codex-explicitly-disconnected", ""); }},
        {"a target of an older bundle", [this](AgentBridgeServiceManager&) { bundle("3"); }},
        {"no manifest", [this](AgentBridgeServiceManager&) { fs::remove(layout.bundledRuntime / "manifest.json"); }},
        {"a manifest without files",
         [this](AgentBridgeServiceManager&) { writeText(layout.bundledRuntime / "manifest.json", R"({"version":"2","files":{}})"); }},
        {"no credential", [&](AgentBridgeServiceManager&) { credentials->restore(std::nullopt, codex); }},
        {"a token without uid", [&](AgentBridgeServiceManager&) { credentials->write({bridgeToken({{"sub", "user-1"}}), "b"}, codex); }},
        {"another account's token",
         [&](AgentBridgeServiceManager&) { credentials->write({bridgeToken({{"uid", "user-2"}}), "b"}, codex); }},
    };
    // A row breaks one condition, expects both steps to refuse, and then has the fixture's state
    // put back. Adding a row that disturbs something else means restoring that too, or the
    // following rows would be refused for its reason instead of their own.
    for (const auto& [name, arrange] : refusals) {
        SCOPED_TRACE(name);
        const auto subject = manager();
        arrange(*subject);
        EXPECT_TRUE(refusedAsUnavailable([&] { subject->prepareRuntimeUpdate(AgentEngine::codex, target, "user-1"); }));
        EXPECT_EQ(current(), older);
        // The refusal comes before the install, so not even an unused copy is left behind.
        EXPECT_FALSE(installed(target));
        EXPECT_TRUE(refusedAsUnavailable([&] { subject->activateRuntimeUpdate(AgentEngine::codex, target, "user-1"); }));
        EXPECT_EQ(domain.changes(), Commands());
        EXPECT_EQ(subject->state().adoptionOperationDepth, 0);

        // Put back for the next row.
        subject->state().transactions.clear();
        // Removing a file that is not there is no error, so this line suits the rows that wrote no
        // marker.
        fs::remove(home.path() / ".lumorra/codex-explicitly-disconnected");
        // Writes the files and the manifest again, which undoes the rows that replaced, emptied or
        // deleted the manifest.
        newer = bundle("2");
        credentials->write({bridgeToken({{"uid", "user-1"}}), "bridge-x"}, credentialEngine(AgentEngine::codex));
        ASSERT_EQ(newer, target);
    }

    // Once prepared, a disconnect still refuses the activate.
    const auto subject = manager();
    // With the target prepared, "current" no longer gives activate a reason to refuse, so the
    // disconnect marker alone has to.
    subject->prepareRuntimeUpdate(AgentEngine::codex, target, "user-1");
    writeText(home.path() / ".lumorra/codex-explicitly-disconnected", "");
    EXPECT_TRUE(refusedAsUnavailable([&] { subject->activateRuntimeUpdate(AgentEngine::codex, target, "user-1"); }));
    EXPECT_EQ(domain.changes(), Commands());
}

TEST_F(RuntimeUpdates, TheLockAndTheInstallFailPrepareWithTheirOwnErrors) {
    const auto subject = manager();
    fs::create_directories(layout.root());
    // A flock lock belongs to the open file and not to the process, so this second descriptor
    // shuts the manager out just as another process would.
    const int other = ::open(subject->adoptionLockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(caseThrownBy([&] { subject->prepareRuntimeUpdate(AgentEngine::codex, newer, "user-1"); }), Case::lifecycleNotOwned);
    // Nothing has been prepared, which would be refused as unavailable. Getting the lock's error
    // instead shows that the lock is taken before that check.
    EXPECT_EQ(caseThrownBy([&] { subject->activateRuntimeUpdate(AgentEngine::codex, newer, "user-1"); }), Case::lifecycleNotOwned);
    ::close(other);

    capacity = 0;
    EXPECT_EQ(caseThrownBy([&] { subject->prepareRuntimeUpdate(AgentEngine::codex, newer, "user-1"); }),
              Case::insufficientDiskSpace);
    // A failed install leaves "current" on the copy the job is running.
    EXPECT_EQ(current(), older);
}

TEST_F(RuntimeUpdates, ABundleReplacedDuringPrepareRefusesItAndKeepsTheCopyItInstalled) {
    const auto subject = manager();
    // The same files under a manifest of other bytes.
    std::string replaced;
    duringInstall = [&] {
        duringInstall = nullptr;
        // The extra newline changes no value in the JSON but does change the manifest's SHA-256,
        // so the bundle gets a new id while its file hashes still match.
        const std::string changed = textOf(layout.bundledRuntime / "manifest.json") + "\n";
        writeText(layout.bundledRuntime / "manifest.json", changed);
        replaced = sha256Hex(changed);
    };
    EXPECT_TRUE(refusedAsUnavailable([&] { subject->prepareRuntimeUpdate(AgentEngine::codex, newer, "user-1"); }));
    // The refusal comes after the install has finished and "current" has moved, and neither is
    // undone.
    EXPECT_EQ(current(), newer);
    EXPECT_TRUE(installed(newer));
    // The new bundle is an update of its own.
    EXPECT_EQ(subject->runtimeUpdateSnapshot(AgentEngine::codex), (AgentBridgeRuntimeUpdateSnapshot{replaced, older}));
}

TEST_F(RuntimeUpdates, AnEngineOutsideTheSupervisorIsLeftToItsInstallerAfterItsChecks) {
    const auto subject = manager();
    subject->prepareRuntimeUpdate(AgentEngine::codex, newer, "user-1");
    // Forgets what the prepare sent, so the checks below are about the activate alone.
    domain.commands.clear();
    // Grok's store keeps no bridge id.
    credentials->write({bridgeToken({{"uid", "user-1"}}), ""}, BridgeCredentialEngine::grok());
    subject->activateRuntimeUpdate(AgentEngine::grok, newer, "user-1");
    // Compares the full command list and not just the changes, so launchd is not even queried for
    // this engine.
    EXPECT_EQ(domain.commands, Commands());
    // The account is still checked for an engine without a supervised job: the stored uid is
    // "user-1".
    EXPECT_TRUE(refusedAsUnavailable([&] { subject->activateRuntimeUpdate(AgentEngine::grok, newer, "user-2"); }));
    // No credential was written for kimi in this home.
    EXPECT_TRUE(refusedAsUnavailable([&] { subject->activateRuntimeUpdate(AgentEngine::kimi, newer, "user-1"); }));
    EXPECT_EQ(domain.commands, Commands());
}

// The code is the type name, a dot and the description, as in "AgentBridgeUpdateError" and
// "unavailable".
TEST(AgentBridgeUpdateError, NamesItsCasesInItsCode) {
    const AgentBridgeUpdateError unavailable(AgentBridgeUpdateError::Case::unavailable);
    EXPECT_EQ(unavailable.code(), "AgentBridgeUpdateError.unavailable");
    EXPECT_EQ(unavailable.typeName(), "AgentBridgeUpdateError");
    EXPECT_EQ(unavailable.description(), "unavailable");
    EXPECT_EQ(AgentBridgeUpdateError(AgentBridgeUpdateError::Case::unconfirmed).code(), "AgentBridgeUpdateError.unconfirmed");
}

}  // namespace
}  // namespace lumorra::mackit
