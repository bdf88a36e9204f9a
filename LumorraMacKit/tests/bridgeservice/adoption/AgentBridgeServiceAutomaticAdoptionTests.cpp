// Automatic adoption of official legacy jobs: the conditions, settling and undoing, recovery of what an
// earlier process left in the journal, and the credential restores a rollback still owes.
#include "bridgeservice/adoption/AdoptionJournalFixture.h"

#include "LumorraMacKit/engines/AgentBridgeBindingPaths.h"
#include "LumorraMacKit/secrets/DevelopmentBridgeCredentialStorage.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"

#include "LumorraCore/crypto/CryptoError.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraPlatform/testing/system/RecordingSystemLog.h"

#include "support/AdoptionLockFile.h"
#include "support/BundledRuntime.h"
#include "support/ServiceErrorCase.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

namespace lumorra::mackit::testing {
namespace {

namespace fs = std::filesystem;
using Case = AgentBridgeServiceError::Case;
using Commands = std::vector<std::vector<std::string>>;
using Engines = std::set<AgentEngine>;
using Entry = lumorra::testing::RecordingSystemLog::Entry;
using Level = platform::SystemLog::Level;
using lumorra::testing::FaultInjectingFileSystem;

const std::string kAccount = "user-1";
const std::string kCoordinator = "ai.lumorra.desktop-bridge";
const std::map<std::string, std::string> kRuntime = {{"bin/node", "#!/bin/sh\n"},
                                                     {"desktop-bridge/dist/main.js", "// bridge\n"}};

std::string tokenWith(const nlohmann::json& claims) {
    const std::string text = claims.dump();
    return "lpt." + core::base64UrlEncode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) +
           ".signature";
}

std::string tokenFor(AgentEngine engine, const std::string& account = kAccount) {
    return tokenWith({{"uid", account}, {"targetDeviceId", kThisComputer}, {"jti", std::string(rawValue(engine))}});
}

std::string legacyLabel(AgentEngine engine) {
    return engine == AgentEngine::claude ? "ai.lumorra.cc-bridge" : "ai.lumorra.codex-bridge";
}

std::string supervisorLabel(AgentEngine engine) { return kCoordinator + "." + std::string(rawValue(engine)); }

// Official legacy claude and codex jobs running, each with a stored credential issued to kAccount for
// this computer, the account device file naming this computer and the bundle's runtime in place.
class AutomaticAdoption : public AdoptionJournalFixture {
protected:
    AutomaticAdoption() { arrange(); }

    void arrange() {
        writeBundledRuntime(layout.bundledRuntime, kRuntime);
        writeText(home.path() / ".lumorra/account-device.json", nlohmann::json{{"accountDeviceId", kThisComputer}}.dump());
        runLegacy(AgentEngine::claude, {"/bin/sh", (home.path() / ".lumorra/bin/cc-bridge-hub").string()}, 500);
        runLegacy(AgentEngine::codex,
                  {"/usr/local/bin/node", "/usr/local/lib/node_modules/lumorra-cc-bridge/dist/cli.js", "codex-start"}, 501);
        for (const AgentEngine engine : {AgentEngine::claude, AgentEngine::codex}) {
            credentials->write({tokenFor(engine), "bridge-" + std::string(rawValue(engine))}, credentialEngine(engine));
        }
    }

    // The official list written as the earlier installation did, with its environment, and its job running.
    void runLegacy(AgentEngine engine, const std::vector<std::string>& arguments, std::int32_t pid) {
        const std::string label = legacyLabel(engine);
        writeText(userList(label), plistOf(label, arguments, {{"PATH", "/usr/bin:/bin"}}));
        ASSERT_EQ(domain.launchctl()({"bootstrap", domain.domain(), userList(label).string()}).status, 0);
        domain.run(label, pid);
        domain.commands.clear();
    }

    // The fixture's manager, whose bootstraps and kickstarts start every loaded job at once.
    std::unique_ptr<AgentBridgeServiceManager> subject(core::FileSystem* fileSystem = nullptr) {
        AgentBridgeServiceManager::Options options = this->options(fileSystem);
        options.launchctl = [this](const std::vector<std::string>& arguments) {
            if (fail && fail(arguments)) {
                domain.commands.push_back(arguments);
                return AgentBridgeCommandResult{5};
            }
            return domain.launchctlStartingJobs(arguments, nextPid);
        };
        options.availableCapacity = [](const fs::path&) { return std::int64_t(1) << 40; };
        options.execAgentExecutable = std::optional<fs::path>();
        options.log = log;
        // The development folder's secret, which a later process reads too.
        if (secretOnDisk) options.adoptionSecret = {};
        return std::make_unique<AgentBridgeServiceManager>(std::move(options));
    }

    // Every file of the home but the adoption lock, by path.
    std::map<std::string, Bytes> files() const {
        std::map<std::string, Bytes> found;
        for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
            if (!entry.is_regular_file() || entry.path().filename() == "pending-adoption.lock") continue;
            found[entry.path().string()] = *contentOf(entry.path());
        }
        return found;
    }
    std::optional<BridgeCredential> stored(AgentEngine engine) { return credentials->read(credentialEngine(engine)); }
    fs::path credentialFile(AgentEngine engine) const {
        return DevelopmentBridgeCredentialStorage::directory(home.path(), credentialEngine(engine).id) / "credential";
    }
    bool othersCanLock() const { return testing::othersCanLock(layout.root() / "pending-adoption.lock"); }
    fs::path disabledList(AgentEngine engine) const {
        return fs::path(layout.legacyLaunchAgent(engine).string() + ".lumorra-disabled");
    }

    std::function<bool(const std::vector<std::string>&)> fail;
    // Every bootout of the label's job fails.
    void refuseBootoutOf(const std::string& label) {
        fail = [job = target(label)](const std::vector<std::string>& arguments) {
            return arguments.front() == "bootout" && arguments.back() == job;
        };
    }
    bool secretOnDisk = false;
    std::int32_t nextPid = 4'000;
    std::shared_ptr<lumorra::testing::RecordingSystemLog> log = std::make_shared<lumorra::testing::RecordingSystemLog>();
};

// What a condition may change before the attempt.
struct Setting {
    fs::path home;
    const AgentBridgeServiceLayout& layout;
    BridgeCredentialSecrets& credentials;
    AgentBridgeServiceManager& manager;
};

// One condition that keeps the engine from being adopted.
struct Refusal {
    const char* name;
    std::function<void(const Setting&)> arrange;
    std::optional<std::string> account = kAccount;
};

class AdoptionRefusal : public AutomaticAdoption, public ::testing::WithParamInterface<Refusal> {};

TEST_P(AdoptionRefusal, AnswersFalseAndChangesNothing) {
    const auto manager = subject();
    GetParam().arrange(Setting{home.path(), layout, *credentials, *manager});
    const std::map<std::string, Bytes> before = files();
    const std::optional<BridgeCredential> credential = stored(AgentEngine::codex);
    const std::set<std::string> jobs = domain.loadedLabels();
    domain.commands.clear();

    EXPECT_FALSE(manager->adoptLegacyIfNeeded(AgentEngine::codex, GetParam().account));
    EXPECT_EQ(files(), before);
    EXPECT_EQ(stored(AgentEngine::codex), credential);
    EXPECT_EQ(domain.loadedLabels(), jobs);
    EXPECT_EQ(domain.changes(), Commands());
    EXPECT_TRUE(manager->state().automaticAdoptions.empty());
    EXPECT_FALSE(manager->state().beginningAutomaticAdoption);
    EXPECT_FALSE(manager->state().adoptionJournal);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCondition, AdoptionRefusal,
    ::testing::Values(
        Refusal{"TransactionOpen",
                [](const Setting& t) { t.manager.state().transactions[AgentEngine::codex] = {}; }},
        Refusal{"DisconnectMarker",
                [](const Setting& t) {
                    writeText(AgentBridgeBindingPaths::disconnectMarker(t.home, AgentEngine::codex), "");
                }},
        Refusal{"AlreadyManaged",
                [](const Setting& t) {
                    writeText(t.home / ".lumorra/desktop-managed-engines.json", "{\"engines\":[\"codex\"]}\n");
                }},
        Refusal{"NoLegacyList",
                [](const Setting& t) {
                    fs::remove(t.layout.legacyLaunchAgent(AgentEngine::codex));
                }},
        Refusal{"UnofficialList",
                [](const Setting& t) {
                    writeText(t.layout.legacyLaunchAgent(AgentEngine::codex),
                              plistOf("ai.lumorra.codex-bridge", {"/usr/local/bin/node", "/opt/other.js", "codex-start"}));
                }},
        Refusal{"NoCredential",
                [](const Setting& t) {
                    t.credentials.restore(std::nullopt, credentialEngine(AgentEngine::codex));
                }},
        Refusal{"NoAccount", [](const Setting&) {}, std::nullopt},
        Refusal{"TokenOfAnotherAccount",
                [](const Setting& t) {
                    t.credentials.write({tokenFor(AgentEngine::codex, "user-2"), "bridge-codex"},
                                         credentialEngine(AgentEngine::codex));
                }},
        Refusal{"TokenWithoutAccount",
                [](const Setting& t) {
                    t.credentials.write({tokenWith({{"targetDeviceId", kThisComputer}}), "bridge-codex"},
                                         credentialEngine(AgentEngine::codex));
                }},
        Refusal{"TokenForAnotherLayoutDevice",
                [](const Setting& t) {
                    writeText(t.home / ".lumorra/account-device.json",
                              nlohmann::json{{"accountDeviceId", "computer-" + std::string(64, 'c')}}.dump());
                }},
        Refusal{"NoLayoutDevice",
                [](const Setting& t) {
                    fs::remove(t.home / ".lumorra/account-device.json");
                }}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(AutomaticAdoption, AnAdoptedEngineIsPendingWithItsJournalAndTheLockAndIsNotInstalledTwice) {
    const auto manager = subject();
    ASSERT_TRUE(manager->adoptLegacyIfNeeded(AgentEngine::codex, "USER-1"));
    EXPECT_EQ(manager->state().automaticAdoptions, std::vector<AgentEngine>{AgentEngine::codex});
    EXPECT_TRUE(manager->state().transactions.contains(AgentEngine::codex));
    EXPECT_FALSE(manager->state().beginningAutomaticAdoption);
    ASSERT_TRUE(manager->state().adoptionJournal);
    EXPECT_EQ(manager->state().adoptionJournal->started, Engines{AgentEngine::codex});
    EXPECT_TRUE(fs::exists(sealed()));
    // The legacy job gave way to the supervisor's, with the legacy credential.
    EXPECT_FALSE(domain.loadedLabels().contains(legacyLabel(AgentEngine::codex)));
    EXPECT_TRUE(domain.loadedLabels().contains(supervisorLabel(AgentEngine::codex)));
    EXPECT_EQ(stored(AgentEngine::codex)->token, tokenFor(AgentEngine::codex));
    EXPECT_EQ(manager->pendingAutomaticAdoptions(), Engines{AgentEngine::codex});
    EXPECT_FALSE(othersCanLock());

    domain.commands.clear();
    const std::map<std::string, Bytes> before = files();
    EXPECT_TRUE(manager->adoptLegacyIfNeeded(AgentEngine::codex, std::nullopt));
    EXPECT_EQ(domain.changes(), Commands());
    EXPECT_EQ(files(), before);
    EXPECT_EQ(manager->state().automaticAdoptions, std::vector<AgentEngine>{AgentEngine::codex});
}

TEST_F(AutomaticAdoption, AListOnlySetAsideStillAdopts) {
    const fs::path list = layout.legacyLaunchAgent(AgentEngine::codex);
    ASSERT_EQ(domain.launchctl()({"bootout", target(legacyLabel(AgentEngine::codex))}).status, 0);
    fs::rename(list, disabledList(AgentEngine::codex));
    const auto manager = subject();
    EXPECT_TRUE(manager->adoptLegacyIfNeeded(AgentEngine::codex, kAccount));
    EXPECT_EQ(manager->state().adoptionJournal->legacyWasDisabled, Engines{AgentEngine::codex});
}

TEST_F(AutomaticAdoption, AnUnreadableLegacyListOrManagedSetFailsTheAttempt) {
    const auto manager = subject();
    fs::remove(layout.legacyLaunchAgent(AgentEngine::codex));
    fs::create_directories(disabledList(AgentEngine::codex));
    EXPECT_EQ(caseThrownBy([&] { manager->adoptLegacyIfNeeded(AgentEngine::codex, kAccount); }), Case::invalidLocalConfig);
    fs::remove(disabledList(AgentEngine::codex));
    writeText(managedEngines(), "not json");
    EXPECT_EQ(caseThrownBy([&] { manager->adoptLegacyIfNeeded(AgentEngine::codex, kAccount); }), Case::invalidLocalConfig);
    EXPECT_TRUE(manager->state().automaticAdoptions.empty());
    EXPECT_TRUE(othersCanLock());
}

TEST_F(AutomaticAdoption, AFailedInstallIsRolledBackAndItsErrorReported) {
    const std::map<std::string, Bytes> before = files();
    const auto manager = subject();
    const std::string engineJob = supervisorLabel(AgentEngine::codex);
    fail = [&](const std::vector<std::string>& arguments) {
        return arguments.front() == "bootstrap" && arguments.back().find(engineJob) != std::string::npos;
    };
    EXPECT_EQ(caseThrownBy([&] { manager->adoptLegacyIfNeeded(AgentEngine::codex, kAccount); }), Case::launchctlFailed);
    EXPECT_TRUE(manager->state().automaticAdoptions.empty());
    EXPECT_TRUE(manager->state().transactions.empty());
    EXPECT_FALSE(manager->state().beginningAutomaticAdoption);
    EXPECT_FALSE(manager->state().adoptionJournal);
    EXPECT_FALSE(fs::exists(sealed()));
    // The legacy job runs again from its own list.
    EXPECT_TRUE(domain.loadedLabels().contains(legacyLabel(AgentEngine::codex)));
    EXPECT_EQ(contentOf(layout.legacyLaunchAgent(AgentEngine::codex)), before.at(layout.legacyLaunchAgent(AgentEngine::codex).string()));
    EXPECT_EQ(stored(AgentEngine::codex)->token, tokenFor(AgentEngine::codex));
    EXPECT_TRUE(othersCanLock());
}

TEST_F(AutomaticAdoption, SettlingWithNoneReadyRollsBackLastAdoptedFirstAndGivesEverythingBack) {
    const std::map<std::string, Bytes> before = files();
    const auto manager = subject();
    ASSERT_TRUE(manager->adoptLegacyIfNeeded(AgentEngine::claude, kAccount));
    ASSERT_TRUE(manager->adoptLegacyIfNeeded(AgentEngine::codex, kAccount));
    domain.commands.clear();

    manager->settleAutomaticAdoptions({});
    const Commands stops = domain.commandsOf("bootout");
    ASSERT_GE(stops.size(), 2u);
    EXPECT_EQ(stops[0], (std::vector<std::string>{"bootout", target(supervisorLabel(AgentEngine::codex))}));
    EXPECT_NE(std::find(stops.begin(), stops.end(),
                        std::vector<std::string>{"bootout", target(supervisorLabel(AgentEngine::claude))}),
              stops.end());
    EXPECT_TRUE(manager->state().automaticAdoptions.empty());
    EXPECT_TRUE(manager->state().transactions.empty());
    EXPECT_FALSE(fs::exists(sealed()));
    EXPECT_TRUE(domain.loadedLabels().contains(legacyLabel(AgentEngine::claude)));
    EXPECT_TRUE(domain.loadedLabels().contains(legacyLabel(AgentEngine::codex)));
    for (const AgentEngine engine : {AgentEngine::claude, AgentEngine::codex}) {
        const std::string list = layout.legacyLaunchAgent(engine).string();
        EXPECT_EQ(contentOf(list), before.at(list));
        EXPECT_EQ(stored(engine)->token, tokenFor(engine));
    }
    EXPECT_TRUE(othersCanLock());
}

TEST_F(AutomaticAdoption, SettlingAllReadyCommitsInAdoptionOrderAndRollsBackNone) {
    FaultInjectingFileSystem disk;
    const auto manager = subject(&disk);
    ASSERT_TRUE(manager->adoptLegacyIfNeeded(AgentEngine::claude, kAccount));
    ASSERT_TRUE(manager->adoptLegacyIfNeeded(AgentEngine::codex, kAccount));
    domain.commands.clear();
    manager->settleAutomaticAdoptions({AgentEngine::claude, AgentEngine::codex});

    // Each commit sets its legacy list aside: claude's first.
    std::vector<std::string> setAside;
    for (const lumorra::testing::RecordedCall& call : disk.calls()) {
        if (call.operation != core::FileOperation::rename) continue;
        for (const AgentEngine engine : {AgentEngine::claude, AgentEngine::codex}) {
            if (call.subject == disabledList(engine).string()) setAside.push_back(std::string(rawValue(engine)));
        }
    }
    EXPECT_EQ(setAside, (std::vector<std::string>{"claude", "codex"}));
    EXPECT_TRUE(domain.commandsOf("bootout").empty());
    EXPECT_TRUE(manager->state().automaticAdoptions.empty());
    EXPECT_TRUE(manager->state().transactions.empty());
    EXPECT_FALSE(fs::exists(sealed()));
    EXPECT_EQ(textOf(managedEngines()), "{\"engines\":[\"claude\",\"codex\"]}\n");
    EXPECT_TRUE(domain.loadedLabels().contains(supervisorLabel(AgentEngine::claude)));
    EXPECT_TRUE(domain.loadedLabels().contains(supervisorLabel(AgentEngine::codex)));
    EXPECT_TRUE(othersCanLock());
    // Managed now: never adopted again.
    EXPECT_FALSE(manager->adoptLegacyIfNeeded(AgentEngine::codex, kAccount));
}

TEST_F(AutomaticAdoption, TheFirstFailedRollbackOfASettleEndsIt) {
    const auto manager = subject();
    ASSERT_TRUE(manager->adoptLegacyIfNeeded(AgentEngine::claude, kAccount));
    ASSERT_TRUE(manager->adoptLegacyIfNeeded(AgentEngine::codex, kAccount));
    refuseBootoutOf(supervisorLabel(AgentEngine::codex));
    EXPECT_EQ(caseThrownBy([&] { manager->settleAutomaticAdoptions({}); }), Case::launchctlFailed);
    EXPECT_EQ(manager->state().automaticAdoptions, (std::vector<AgentEngine>{AgentEngine::claude, AgentEngine::codex}));
    EXPECT_TRUE(domain.loadedLabels().contains(supervisorLabel(AgentEngine::claude)));
    EXPECT_FALSE(domain.loadedLabels().contains(legacyLabel(AgentEngine::claude)));
}

TEST_F(AutomaticAdoption, SettlingSomeCommitsThemAndRollsBackTheOthers) {
    const auto manager = subject();
    ASSERT_TRUE(manager->adoptLegacyIfNeeded(AgentEngine::claude, kAccount));
    ASSERT_TRUE(manager->adoptLegacyIfNeeded(AgentEngine::codex, kAccount));
    manager->settleAutomaticAdoptions({AgentEngine::codex});
    EXPECT_TRUE(manager->state().automaticAdoptions.empty());
    EXPECT_EQ(textOf(managedEngines()), "{\"engines\":[\"codex\"]}\n");
    EXPECT_TRUE(domain.loadedLabels().contains(legacyLabel(AgentEngine::claude)));
    EXPECT_FALSE(domain.loadedLabels().contains(legacyLabel(AgentEngine::codex)));
    EXPECT_FALSE(fs::exists(sealed()));
}

TEST_F(AutomaticAdoption, RollingBackAllTriesEveryEngineAndStaysQuiet) {
    const auto manager = subject();
    ASSERT_TRUE(manager->adoptLegacyIfNeeded(AgentEngine::claude, kAccount));
    ASSERT_TRUE(manager->adoptLegacyIfNeeded(AgentEngine::codex, kAccount));
    // Codex's rollback fails at its first stop; claude's still runs.
    refuseBootoutOf(supervisorLabel(AgentEngine::codex));
    manager->rollbackAutomaticAdoptions();
    EXPECT_EQ(manager->state().automaticAdoptions, std::vector<AgentEngine>{AgentEngine::codex});
    EXPECT_TRUE(domain.loadedLabels().contains(legacyLabel(AgentEngine::claude)));
    EXPECT_FALSE(othersCanLock());

    fail = {};
    manager->rollbackAutomaticAdoptions();
    EXPECT_TRUE(manager->state().automaticAdoptions.empty());
    EXPECT_FALSE(fs::exists(sealed()));
    EXPECT_TRUE(othersCanLock());
}

TEST_F(AutomaticAdoption, AnotherProcessHoldingTheLockKeepsTheAttemptAndTheUndoOut) {
    fs::create_directories(layout.root());
    const int other = ::open((layout.root() / "pending-adoption.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const auto manager = subject();
    EXPECT_EQ(caseThrownBy([&] { manager->adoptLegacyIfNeeded(AgentEngine::codex, kAccount); }), Case::lifecycleNotOwned);
    EXPECT_EQ(caseThrownBy([&] { manager->settleAutomaticAdoptions({}); }), Case::lifecycleNotOwned);
    manager->rollbackAutomaticAdoptions();
    EXPECT_EQ(manager->pendingAutomaticAdoptions(), Engines{});
    EXPECT_EQ(manager->state().adoptionOperationDepth, 0);
    EXPECT_EQ(domain.changes(), Commands());
    ::close(other);
}

// ---- What a later process finds of an earlier one's adoptions.

TEST_F(AutomaticAdoption, AJournalBeforeTheStartIsClosedAndTheLegacyJobLeftAlone) {
    {
        const auto earlier = subject();
        begin(*earlier, AgentEngine::codex);
    }
    ASSERT_TRUE(fs::exists(sealed()));
    const std::set<std::string> jobs = domain.loadedLabels();
    domain.commands.clear();

    const auto later = subject();
    EXPECT_EQ(later->pendingAutomaticAdoptions(), Engines{});
    EXPECT_FALSE(fs::exists(sealed()));
    EXPECT_FALSE(later->state().adoptionJournal);
    EXPECT_FALSE(later->state().adoptionHydrated);
    EXPECT_TRUE(later->state().transactions.empty());
    EXPECT_EQ(domain.loadedLabels(), jobs);
    EXPECT_EQ(domain.changes(), Commands());
    EXPECT_TRUE(othersCanLock());
}

TEST_F(AutomaticAdoption, OfTwoJournaledEnginesOnlyTheStartedOneStaysPending) {
    {
        const auto earlier = subject();
        ASSERT_TRUE(earlier->adoptLegacyIfNeeded(AgentEngine::claude, kAccount));
        begin(*earlier, AgentEngine::codex);
    }
    const auto later = subject();
    EXPECT_EQ(later->pendingAutomaticAdoptions(), Engines{AgentEngine::claude});
    ASSERT_TRUE(later->state().adoptionJournal);
    EXPECT_EQ(later->state().adoptionJournal->transactions.size(), 1u);
    EXPECT_TRUE(later->state().adoptionHydrated);
    EXPECT_TRUE(domain.loadedLabels().contains(legacyLabel(AgentEngine::codex)));
}

TEST_F(AutomaticAdoption, AStartedAdoptionIsPendingAgainWithItsTransactionAndCanBeSettled) {
    AgentBridgeServiceTransaction transaction;
    {
        const auto earlier = subject();
        ASSERT_TRUE(earlier->adoptLegacyIfNeeded(AgentEngine::codex, kAccount));
        transaction = earlier->state().transactions.at(AgentEngine::codex);
    }
    // The process is gone, and its lock with it.
    EXPECT_TRUE(othersCanLock());
    const auto later = subject();
    EXPECT_EQ(later->pendingAutomaticAdoptions(), Engines{AgentEngine::codex});
    EXPECT_EQ(later->state().transactions.at(AgentEngine::codex), transaction);
    EXPECT_EQ(later->state().automaticAdoptions, std::vector<AgentEngine>{AgentEngine::codex});
    EXPECT_FALSE(othersCanLock());

    later->settleAutomaticAdoptions({});
    EXPECT_TRUE(domain.loadedLabels().contains(legacyLabel(AgentEngine::codex)));
    EXPECT_FALSE(domain.loadedLabels().contains(supervisorLabel(AgentEngine::codex)));
    EXPECT_FALSE(fs::exists(sealed()));
    EXPECT_TRUE(othersCanLock());
}

TEST_F(AutomaticAdoption, AJournaledDecisionIsCarriedOutByTheNextOperationBeforeItsOwnWork) {
    for (const bool committing : {false, true}) {
        SCOPED_TRACE(committing ? "committing" : "rolling back");
        {
            const auto earlier = subject();
            ASSERT_TRUE(earlier->adoptLegacyIfNeeded(AgentEngine::codex, kAccount));
            AdoptionJournal& journal = *earlier->state().adoptionJournal;
            (committing ? journal.committing : journal.rollingBack).insert(AgentEngine::codex);
            earlier->persistAdoptionJournal();
        }
        const auto later = subject();
        // The attempt's own answer comes after the decision: codex is managed, or back to its legacy job.
        EXPECT_EQ(later->adoptLegacyIfNeeded(AgentEngine::codex, kAccount), !committing);
        if (committing) {
            EXPECT_TRUE(later->state().automaticAdoptions.empty());
            EXPECT_EQ(textOf(managedEngines()), "{\"engines\":[\"codex\"]}\n");
            EXPECT_TRUE(fs::exists(disabledList(AgentEngine::codex)));
            EXPECT_FALSE(fs::exists(sealed()));
        } else {
            // Rolled back, then adopted afresh.
            EXPECT_EQ(later->state().automaticAdoptions, std::vector<AgentEngine>{AgentEngine::codex});
            EXPECT_TRUE(later->state().adoptionJournal->rollingBack.empty());
            later->rollbackAutomaticAdoptions();
            EXPECT_TRUE(domain.loadedLabels().contains(legacyLabel(AgentEngine::codex)));
        }
    }
}

TEST_F(AutomaticAdoption, AJournalOfAnotherComputerFailsEveryOperationButTheListingAndStays) {
    thisComputer = kOtherComputer;
    {
        const auto writer = subject();
        begin(*writer, AgentEngine::codex);
    }
    thisComputer = kThisComputer;
    const Bytes planted = *contentOf(sealed());

    const auto manager = subject();
    EXPECT_EQ(manager->pendingAutomaticAdoptions(), Engines{});
    EXPECT_TRUE(othersCanLock());
    EXPECT_EQ(caseThrownBy([&] { manager->adoptLegacyIfNeeded(AgentEngine::codex, kAccount); }), Case::invalidLocalConfig);
    EXPECT_EQ(caseThrownBy([&] { manager->settleAutomaticAdoptions({}); }), Case::invalidLocalConfig);
    EXPECT_EQ(caseThrownBy([&] { manager->installAndEnable(AgentEngine::codex, tokenFor(AgentEngine::codex), "", kAccount,
                                                           std::nullopt); }),
              Case::invalidLocalConfig);
    manager->rollbackAutomaticAdoptions();
    EXPECT_EQ(contentOf(sealed()), planted);
    EXPECT_FALSE(manager->state().adoptionJournal);
    EXPECT_TRUE(othersCanLock());
}

TEST_F(AutomaticAdoption, ASystemThatNoLongerMatchesTheJournalDropsItFromMemoryAndKeepsTheFile) {
    {
        const auto earlier = subject();
        ASSERT_TRUE(earlier->adoptLegacyIfNeeded(AgentEngine::codex, kAccount));
    }
    const Bytes planted = *contentOf(sealed());
    const Bytes config = *contentOf(layout.config(AgentEngine::codex));
    writeText(layout.config(AgentEngine::codex), "{\"changed\":true}\n");

    const auto later = subject();
    EXPECT_EQ(later->pendingAutomaticAdoptions(), Engines{});
    EXPECT_FALSE(later->state().adoptionJournal);
    EXPECT_FALSE(later->state().adoptionJournalBytes);
    EXPECT_FALSE(later->state().adoptionHydrated);
    EXPECT_TRUE(later->state().transactions.empty());
    EXPECT_TRUE(later->state().automaticAdoptions.empty());
    EXPECT_EQ(contentOf(sealed()), planted);
    EXPECT_TRUE(othersCanLock());
    EXPECT_EQ(caseThrownBy([&] { later->settleAutomaticAdoptions({}); }), Case::invalidLocalConfig);

    // Put right, the next operation recovers it.
    writeBytes(layout.config(AgentEngine::codex), config);
    EXPECT_EQ(later->pendingAutomaticAdoptions(), Engines{AgentEngine::codex});
}

// ---- Owed credential restores.

TEST_F(AutomaticAdoption, AnOwedRestoreIsWrittenOrDeletedAndOneThatKeepsFailingIsLoggedEveryTime) {
    const auto manager = subject();
    const BridgeCredential saved{tokenWith({{"uid", kAccount}, {"targetDeviceId", kThisComputer}, {"jti", "saved"}}),
                                 "bridge-saved"};
    manager->state().pendingStoreRestores = {{AgentEngine::codex, saved}, {AgentEngine::claude, std::nullopt}};
    manager->retryPendingStoreRestores();
    EXPECT_TRUE(manager->state().pendingStoreRestores.empty());
    EXPECT_EQ(stored(AgentEngine::codex), saved);
    EXPECT_EQ(stored(AgentEngine::claude), std::nullopt);

    const Entry failing{Level::error, "agent-bridge", "bridge codex store restore still failing"};
    for (const std::string& token : {std::string(), std::string("bad token"), std::string(8'193, 'a')}) {
        manager->state().pendingStoreRestores = {{AgentEngine::codex, BridgeCredential{token, "bridge-x"}}};
        manager->retryPendingStoreRestores();
        EXPECT_EQ(stored(AgentEngine::codex), saved);
        EXPECT_EQ(manager->state().pendingStoreRestores.size(), 1u);
    }
    const std::vector<Entry> entries = log->entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), failing), 3);
}

TEST_F(AutomaticAdoption, AnOwedRestoreOfAnOpenTransactionIsTheRollbacks) {
    const auto manager = subject();
    ASSERT_TRUE(manager->adoptLegacyIfNeeded(AgentEngine::codex, kAccount));
    manager->state().pendingStoreRestores[AgentEngine::codex] = std::nullopt;
    manager->retryPendingStoreRestores();
    EXPECT_TRUE(manager->state().transactions.empty());
    EXPECT_TRUE(manager->state().automaticAdoptions.empty());
    EXPECT_TRUE(manager->state().pendingStoreRestores.empty());
    EXPECT_TRUE(domain.loadedLabels().contains(legacyLabel(AgentEngine::codex)));
    EXPECT_EQ(stored(AgentEngine::codex)->token, tokenFor(AgentEngine::codex));
}

TEST_F(AutomaticAdoption, TheTokenStripOfAnAdoptedEngineIsJournaledAndAFileThatIsNoObjectIsLeftToTheStore) {
    const auto manager = subject();
    ASSERT_TRUE(manager->adoptLegacyIfNeeded(AgentEngine::codex, kAccount));
    const fs::path config = layout.config(AgentEngine::codex);
    nlohmann::json withToken = nlohmann::json::parse(textOf(config));
    withToken["token"] = tokenFor(AgentEngine::codex);
    manager->writePrivateData(bytesOf(withToken.dump()), config);
    manager->stripAdoptionFileTokens(AgentEngine::codex);
    withToken.erase("token");
    EXPECT_EQ(nlohmann::json::parse(textOf(config)), withToken);
    // (Here the stripped bytes are those the install merged, so they were recorded already.)
    const std::vector<Bytes>& recorded = manager->state().adoptionJournal->files.at(config.string()).values;
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), *contentOf(config)), recorded.end());
    // The stripped file is one the adoption wrote: the settle's check of the files holds.
    EXPECT_NO_THROW(manager->settleAutomaticAdoptions({AgentEngine::codex}));

    ASSERT_TRUE(manager->adoptLegacyIfNeeded(AgentEngine::claude, kAccount));
    const fs::path claudeConfig = layout.config(AgentEngine::claude);
    manager->writePrivateData(bytesOf("[1]\n"), claudeConfig);
    const auto sealedBefore = manager->state().adoptionJournalBytes;
    try {
        manager->stripAdoptionFileTokens(AgentEngine::claude);
        ADD_FAILURE() << "stripped";
    } catch (const BridgeCredentialSecretError& error) {
        EXPECT_EQ(error.which(), BridgeCredentialSecretError::Case::invalidFile);
    }
    EXPECT_EQ(textOf(claudeConfig), "[1]\n");
    EXPECT_EQ(manager->state().adoptionJournalBytes, sealedBefore);
}

// ---- A process that dies after a journal write, and the process that comes after it.

// The jobs of a domain, for the process after a crash: launchd outlives the process that changed it.
nlohmann::json jobsOf(const lumorra::testing::FakeLaunchdDomain& domain) {
    nlohmann::json jobs = nlohmann::json::object();
    for (const auto& [label, job] : domain.jobs) {
        jobs[label] = {{"source", job.source}, {"program", job.program}, {"arguments", job.arguments},
                       {"environment", job.environment}, {"pid", job.pid ? nlohmann::json(*job.pid) : nlohmann::json()}};
    }
    return {{"jobs", jobs}, {"disabled", domain.disabled}};
}

void restoreJobs(lumorra::testing::FakeLaunchdDomain& domain, const nlohmann::json& state) {
    domain.jobs.clear();
    domain.processes.processes.clear();
    domain.disabled = state.at("disabled").get<std::set<std::string>>();
    for (const auto& [label, job] : state.at("jobs").items()) {
        domain.jobs[label] = {job.at("source"), job.at("program"), job.at("arguments"), job.at("environment"), std::nullopt};
        if (!job.at("pid").is_null()) domain.run(label, job.at("pid").get<std::int32_t>());
    }
}

enum class Decision { none, rollBack, commit };

class AdoptionCrash : public AutomaticAdoption {
protected:
    AdoptionCrash() { secretOnDisk = true; }

    // Where the child leaves the domain's jobs for this process.
    fs::path jobsFile() const { return home.path() / "crash-jobs.json"; }

    // Starts codex's adoption (then settles it as `decision` says) in a child process that aborts at the
    // first file call after its `write`-th write of the journal. True when the child died so; false when it
    // got through every step first. The launchd domain is then as the child left it.
    bool runUntilCrash(int write, Decision decision) {
        const pid_t child = ::fork();
        if (child == 0) {
            FaultInjectingFileSystem disk;
            int writes = 0;
            const auto hook = [&](const std::string& subject) {
                if (writes == write) {
                    std::ofstream(jobsFile()) << jobsOf(domain).dump();
                    std::abort();
                }
                if (subject.ends_with("/pending-adoption.sealed")) ++writes;
            };
            disk.before(core::FileOperation::rename, hook);
            disk.before(core::FileOperation::renameAt, hook);
            for (const core::FileOperation other :
                 {core::FileOperation::open, core::FileOperation::read, core::FileOperation::write,
                  core::FileOperation::fsync, core::FileOperation::close, core::FileOperation::fstat,
                  core::FileOperation::fchmod, core::FileOperation::unlink, core::FileOperation::mkdir,
                  core::FileOperation::flock, core::FileOperation::ftruncate, core::FileOperation::listDirectory,
                  core::FileOperation::lstat, core::FileOperation::lseek, core::FileOperation::pwrite,
                  core::FileOperation::openAt, core::FileOperation::openBeneath, core::FileOperation::unlinkAt,
                  core::FileOperation::mkdirAt, core::FileOperation::fstatAt}) {
                disk.before(other, [&](const std::string&) {
                    if (writes == write) {
                        std::ofstream(jobsFile()) << jobsOf(domain).dump();
                        std::abort();
                    }
                });
            }
            int status = 0;
            try {
                const auto manager = subject(&disk);
                if (!manager->adoptLegacyIfNeeded(AgentEngine::codex, kAccount)) status = 2;
                if (decision == Decision::rollBack) manager->settleAutomaticAdoptions({});
                if (decision == Decision::commit) manager->settleAutomaticAdoptions({AgentEngine::codex});
            } catch (...) {
                status = 3;
            }
            std::ofstream(jobsFile()) << jobsOf(domain).dump();
            std::_Exit(status);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        restoreJobs(domain, nlohmann::json::parse(textOf(jobsFile())));
        fs::remove(jobsFile());
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGABRT);
            return true;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return false;
    }

    // A fresh home and domain, as the fixture starts.
    void reset() {
        for (const auto& entry : fs::directory_iterator(home.path())) fs::remove_all(entry.path());
        domain = lumorra::testing::FakeLaunchdDomain{};
        writeText(layout.legacyLaunchAgent(AgentEngine::claude), officialClaudeList());
        writeText(layout.legacyLaunchAgent(AgentEngine::codex), officialCodexList());
        arrange();
    }
};

TEST_F(AdoptionCrash, AfterEveryJournalWriteTheNextProcessFinishesOrResumesTheAdoption) {
    const std::string codexList = layout.legacyLaunchAgent(AgentEngine::codex).string();
    // The states the crashes left, so that every kind is known to be met.
    std::set<std::string> met;
    for (const Decision decision : {Decision::none, Decision::rollBack, Decision::commit}) {
        bool crashed = true;
        for (int write = 1; crashed && write < 60; ++write) {
            SCOPED_TRACE("decision " + std::to_string(static_cast<int>(decision)) + ", write " + std::to_string(write));
            reset();
            const Bytes legacyBefore = *contentOf(codexList);
            const std::optional<BridgeCredential> credentialBefore = stored(AgentEngine::codex);
            crashed = runUntilCrash(write, decision);
            if (!crashed) break;
            const auto later = subject();
            const std::optional<AgentBridgeServiceManager::SealedAdoptionJournal> left = later->readAdoptionJournal();
            // Every file the journal knows holds what it held before or one of the recorded contents.
            if (left) {
                for (const auto& [path, file] : left->journal.files) {
                    const std::optional<Bytes> now = contentOf(path);
                    if (!now) {
                        EXPECT_TRUE(file.absent) << path;
                    } else {
                        EXPECT_NE(std::find(file.values.begin(), file.values.end(), *now), file.values.end()) << path;
                    }
                }
            }
            const bool started = left && left->journal.started.contains(AgentEngine::codex);
            const bool rollingBack = left && left->journal.rollingBack.contains(AgentEngine::codex);
            const bool committing = left && left->journal.committing.contains(AgentEngine::codex);
            const std::set<std::string> jobsBefore = domain.loadedLabels();

            const Engines pending = later->pendingAutomaticAdoptions();
            met.insert(!left ? "gone" : !started ? "begun" : rollingBack ? "rollingBack" : committing ? "committing" : "started");
            if (!left || !started) {
                // Nothing had been changed: the journal is closed and the legacy job left as it was.
                EXPECT_EQ(pending, Engines{});
                EXPECT_FALSE(fs::exists(sealed()));
                if (left) {
                    EXPECT_EQ(domain.loadedLabels(), jobsBefore);
                    EXPECT_EQ(contentOf(codexList), legacyBefore);
                }
            } else if (rollingBack || committing) {
                // The decision is carried out first.
                EXPECT_EQ(pending, Engines{});
                EXPECT_FALSE(fs::exists(sealed()));
                EXPECT_TRUE(later->state().transactions.empty());
                if (rollingBack) {
                    EXPECT_TRUE(domain.loadedLabels().contains(legacyLabel(AgentEngine::codex)));
                    EXPECT_EQ(contentOf(codexList), legacyBefore);
                    EXPECT_EQ(stored(AgentEngine::codex), credentialBefore);
                } else {
                    EXPECT_EQ(textOf(managedEngines()), "{\"engines\":[\"codex\"]}\n");
                    EXPECT_EQ(contentOf(disabledList(AgentEngine::codex)), legacyBefore);
                }
            } else {
                EXPECT_EQ(pending, Engines{AgentEngine::codex});
                EXPECT_EQ(later->state().transactions.at(AgentEngine::codex), left->journal.transactions.at(AgentEngine::codex));
                // And it can still be undone.
                later->settleAutomaticAdoptions({});
                EXPECT_TRUE(domain.loadedLabels().contains(legacyLabel(AgentEngine::codex)));
                EXPECT_FALSE(domain.loadedLabels().contains(supervisorLabel(AgentEngine::codex)));
                EXPECT_EQ(contentOf(codexList), legacyBefore);
                EXPECT_EQ(stored(AgentEngine::codex), credentialBefore);
                EXPECT_FALSE(fs::exists(sealed()));
            }
            EXPECT_TRUE(othersCanLock());
        }
        EXPECT_FALSE(crashed) << "the adoption never got through";
    }
    EXPECT_EQ(met, (std::set<std::string>{"begun", "started", "rollingBack", "committing"}));
}

}  // namespace
}  // namespace lumorra::mackit::testing
