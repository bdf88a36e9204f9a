/*
 * Follows an engine's installation as a transaction: install records what was there before, writes
 * the configuration, the credential and the engine set, and starts the jobs, after which a commit
 * keeps the result or a rollback restores the record. The transaction holds the adoption lock
 * until one of them ends it, and installing the same engine meanwhile changes nothing. An install
 * that fails partway rolls itself back before it reports the error. The tests read the outcome
 * from the files, the credential store, the log and the exact launchctl commands that reach a fake
 * domain. The record's own JSON form is checked first.
 */
#include "InstallTransactionFixture.h"

namespace lumorra::mackit {
namespace {

using namespace testing;

TEST(TransactionRecord, TravelsWithAbsentFieldsLeftOutBytesInBase64AndTheEnginesAsNames) {
    Transaction full;
    full.previousConfig = bytesOf("{\"a\":1}");
    // Bytes that are not valid text show why base64 is needed: 00 ff 10 splits into the six-bit
    // values 0, 15, 60 and 16, which are written "AP8Q".
    full.previousClaudeIdentity = Bytes{0x00, 0xff, 0x10};
    full.previousCredential = BridgeCredential{"tok", "bridge"};
    full.previousEngines = {AgentEngine::cursor, AgentEngine::claude};
    // Present but empty, which has to survive as "" and stay distinct from a field that is absent.
    full.previousEngineLaunchAgent = Bytes{};
    full.previousEngineOwner = "ai.lumorra.desktop-bridge.debug.claude";
    full.previousManagedServiceOwner = ManagedServiceOwnerSnapshot{kDebugCoordinator};
    full.legacyWasLoaded = true;
    nlohmann::json json = full.toJson();
    std::vector<std::string> engines = json.at("previousEngines").get<std::vector<std::string>>();
    // The record does not promise an order for the engines, so the names are sorted for their own
    // comparison and then taken out of the JSON.
    std::sort(engines.begin(), engines.end());
    EXPECT_EQ(engines, (std::vector<std::string>{"claude", "cursor"}));
    json.erase("previousEngines");
    // Compared as parsed JSON, so the order of the keys is free, but an extra or missing key
    // fails.
    EXPECT_EQ(json, nlohmann::json::parse(R"({
        "previousConfig": "eyJhIjoxfQ==", "previousClaudeIdentity": "AP8Q",
        "previousCredential": {"token": "tok", "bridgeId": "bridge"}, "previousEngineLaunchAgent": "",
        "previousEngineOwner": "ai.lumorra.desktop-bridge.debug.claude",
        "previousManagedServiceOwner": {"label": "ai.lumorra.desktop-bridge.debug"}, "legacyWasLoaded": true})"));
    EXPECT_EQ(Transaction::fromJson(full.toJson()), full);

    const Transaction empty;
    // The engine list and the legacy flag are written even when they hold nothing, because reading
    // a record requires both of them.
    EXPECT_EQ(empty.toJson(), nlohmann::json::parse(R"({"previousEngines": [], "legacyWasLoaded": false})"));
    EXPECT_EQ(Transaction::fromJson(empty.toJson()), empty);
    // Repeated names collapse; unknown keys are ignored.
    EXPECT_EQ(Transaction::fromJson(nlohmann::json::parse(
                  R"({"previousEngines": ["codex", "codex"], "legacyWasLoaded": false, "other": 1})")).previousEngines,
              std::set<AgentEngine>{AgentEngine::codex});
}

// The rows are well-formed JSON, so the error comes from reading the record and not from the
// parser. An unknown engine name refuses the whole record instead of being skipped: dropping it
// would let a rollback restore a smaller set than there was.
TEST(TransactionRecord, RefusesARecordWithoutItsRequiredKeysOrWithBadValues) {
    for (const char* bad : {
             R"({"legacyWasLoaded": false})",
             R"({"previousEngines": []})",
             R"({"previousEngines": ["codex", "nobody"], "legacyWasLoaded": false})",
             R"({"previousEngines": "codex", "legacyWasLoaded": false})",
             R"({"previousEngines": [], "legacyWasLoaded": "no"})",
             R"({"previousEngines": [], "legacyWasLoaded": false, "previousConfig": "not base64!"})",
             R"({"previousEngines": [], "legacyWasLoaded": false, "previousEngineLaunchAgent": 7})",
             R"({"previousEngines": [], "legacyWasLoaded": false, "previousCredential": {"token": "t"}})",
             R"({"previousEngines": [], "legacyWasLoaded": false, "previousManagedServiceOwner": {}})",
             R"([])",
         }) {
        // Bad base64 and an incomplete nested object give the same error type as a missing key, so
        // a caller has one type to catch.
        EXPECT_THROW(Transaction::fromJson(nlohmann::json::parse(bad)), core::JsonReadError) << bad;
    }
}

// These engines have no supervised job. Their refusal comes before a folder is made or launchctl
// is called, and it leaves the lock free.
TEST_F(InstallTransaction, AnEngineWithoutTheSupervisorIsNotOwnedAndNothingIsWritten) {
    const auto subject = manager();
    for (const AgentEngine engine : {AgentEngine::grok, AgentEngine::kimi, AgentEngine::opencode, AgentEngine::antigravity,
                                     AgentEngine::qvt, AgentEngine::pi}) {
        EXPECT_EQ(caseThrownBy([&] { install(*subject, engine); }), Case::lifecycleNotOwned) << rawValue(engine);
    }
    EXPECT_FALSE(fs::exists(home.path() / ".lumorra"));
    EXPECT_FALSE(fs::exists(home.path() / "Library/LaunchAgents"));
    EXPECT_FALSE(fs::exists(home.path() / "Library/Application Support/Lumorra/Development"));
    EXPECT_FALSE(fs::exists(root / "versions"));
    EXPECT_TRUE(domain.commands.empty());
    EXPECT_TRUE(subject->state().transactions.empty());
    EXPECT_TRUE(othersCanLock());
}

// Both engines go through the same home in turn. The second one can expect the same commands as
// the first because the rollback in between has cleared the jobs, the files and the credential.
TEST_F(InstallTransaction, OnACleanHomeTheRollbackLeavesNothingOfTheInstallButTheAccountDeviceFile) {
    const auto subject = manager();
    for (const AgentEngine engine : {AgentEngine::codex, AgentEngine::claude}) {
        SCOPED_TRACE(rawValue(engine));
        domain.commands.clear();
        install(*subject, engine);
        const std::string engineJob = job(engine);
        // The debug counterpart is disabled before the job of this build is enabled, first for the
        // coordinator and then for the engine. The coordinator is up before the engine's job is
        // bootstrapped, and the coordinator alone is kickstarted.
        EXPECT_EQ(domain.changes(), (Commands{
                                 {"disable", target(kDebugCoordinator)},
                                 {"enable", target(kCoordinator)},
                                 {"bootstrap", domain.domain(), list(kCoordinator)},
                                 {"kickstart", "-k", target(kCoordinator)},
                                 {"disable", target(job(engine, kDebugCoordinator))},
                                 {"enable", target(engineJob)},
                                 {"bootstrap", domain.domain(), list(engineJob)},
                             }));
        EXPECT_TRUE(fs::is_symlink(root / "current"));
        // The bridge id is made during the install, so it is read back from the configuration. The
        // credential store has to hold the same one.
        const std::string bridgeId = nlohmann::json::parse(textOrNone(config(engine))).at("bridgeId").get<std::string>();
        EXPECT_EQ(stored(engine), (BridgeCredential{kToken, bridgeId}));
        EXPECT_EQ(textOrNone(managedEngines()), "{\"engines\":[\"" + std::string(rawValue(engine)) + "\"]}\n");
        EXPECT_EQ(domain.loadedLabels(), (std::set<std::string>{kCoordinator, engineJob}));
        // The separate identity file belongs to claude; a codex install must not create it.
        EXPECT_EQ(fs::exists(home.path() / ".lumorra/cc-identity.json"), engine == AgentEngine::claude);
        // An empty record means that nothing existed before, which tells the rollback to delete
        // what was installed.
        EXPECT_EQ(subject->state().transactions.at(engine), Transaction{});
        // The transaction keeps the lock until it ends.
        EXPECT_FALSE(othersCanLock());
        // Read before the rollback so the file can be shown to come through it unchanged.
        const std::string accountDevice = textOrNone(home.path() / ".lumorra/account-device.json");

        domain.commands.clear();
        subject->rollback(engine);
        // The engine's job goes first. The coordinator follows because no managed engine is left
        // for it to serve.
        EXPECT_EQ(domain.changes(), (Commands{{"bootout", target(engineJob)}, {"bootout", target(kCoordinator)}}));
        EXPECT_FALSE(fs::exists(config(engine)));
        EXPECT_FALSE(fs::exists(home.path() / ".lumorra/cc-identity.json"));
        EXPECT_FALSE(fs::exists(credentialFile(engine)));
        EXPECT_EQ(stored(engine), std::nullopt);
        EXPECT_FALSE(fs::exists(list(engineJob)));
        // The set's file stays and lists nobody; it is not deleted.
        EXPECT_EQ(textOrNone(managedEngines()), "{\"engines\":[]}\n");
        EXPECT_EQ(textOrNone(home.path() / ".lumorra/account-device.json"), accountDevice);
        EXPECT_TRUE(domain.loadedLabels().empty());
        EXPECT_TRUE(subject->state().transactions.empty());
        EXPECT_TRUE(othersCanLock());
    }
}

// The first install's record is the one that counts. If the second install took its own, the
// rollback would restore the half-finished new state in place of the user's old one.
TEST_F(InstallTransaction, ASecondInstallOfAnOpenEngineChangesNothingAndTheRollbackRestoresTheFirstSnapshot) {
    const std::string configText = R"({"bridgeId":"old-bridge","url":"ws://kept"})";
    const std::string identityText = R"({"bridgeId":"old-bridge"})";
    writeText(config(AgentEngine::claude), configText);
    writeText(home.path() / ".lumorra/cc-identity.json", identityText);
    // Another engine is already managed, so the rollback has to take claude out of the set without
    // emptying it.
    writeText(managedEngines(), R"({"engines":["cursor"]})");
    const auto subject = manager();
    install(*subject, AgentEngine::claude, kToken);

    // No credential field is set, because the store held nothing for claude; the rollback then has
    // to remove the one that was installed.
    Transaction expected;
    expected.previousConfig = bytesOf(configText);
    expected.previousClaudeIdentity = bytesOf(identityText);
    expected.previousEngines = {AgentEngine::cursor};
    EXPECT_EQ(subject->state().transactions.at(AgentEngine::claude), expected);
    const auto installedConfig = lumorra::testing::contentOf(config(AgentEngine::claude));
    const auto installedIdentity = lumorra::testing::contentOf(home.path() / ".lumorra/cc-identity.json");
    EXPECT_EQ(textOrNone(managedEngines()), "{\"engines\":[\"claude\",\"cursor\"]}\n");
    const std::size_t commands = domain.commands.size();

    // A different token makes an unwanted write visible: the store must still hold the first one
    // afterwards.
    install(*subject, AgentEngine::claude, kOtherToken);
    // The full count, so the second call did not even query launchd.
    EXPECT_EQ(domain.commands.size(), commands);
    EXPECT_EQ(subject->state().transactions.at(AgentEngine::claude), expected);
    EXPECT_EQ(lumorra::testing::contentOf(config(AgentEngine::claude)), installedConfig);
    EXPECT_EQ(lumorra::testing::contentOf(home.path() / ".lumorra/cc-identity.json"), installedIdentity);
    // The bridge id comes from the configuration found on disk, so an engine that was set up
    // before keeps its id.
    EXPECT_EQ(stored(AgentEngine::claude), (BridgeCredential{kToken, "old-bridge"}));

    subject->rollback(AgentEngine::claude);
    EXPECT_EQ(textOrNone(config(AgentEngine::claude)), configText);
    EXPECT_EQ(textOrNone(home.path() / ".lumorra/cc-identity.json"), identityText);
    // The restored configuration can be read and written by its owner alone.
    EXPECT_EQ(lumorra::testing::modeOf(config(AgentEngine::claude)), 0600u);
    EXPECT_EQ(stored(AgentEngine::claude), std::nullopt);
    // Cursor stays in the set, with the job the install's topology step started for it, and the coordinator.
    EXPECT_EQ(textOrNone(managedEngines()), "{\"engines\":[\"cursor\"]}\n");
    EXPECT_EQ(domain.loadedLabels(), (std::set<std::string>{kCoordinator, job(AgentEngine::cursor)}));
    EXPECT_TRUE(othersCanLock());
}

TEST_F(InstallTransaction, ALoadedLegacyJobIsWaitedOutThenBootstrappedByARollbackOrSetAsideByACommit) {
    const std::string legacy = "ai.lumorra.cursor-bridge";
    load(legacy, {"/usr/local/bin/node", "/opt/cursor-bridge/cli.js"});
    const std::string legacyList = list(legacy);
    const std::string legacyText = textOrNone(legacyList);
    // The fake goes on listing a job for two more prints after its bootout, as a job that is slow
    // to stop would be.
    domain.bootoutListedPolls = 2;
    const auto subject = manager();

    install(*subject, AgentEngine::cursor);
    EXPECT_TRUE(subject->state().transactions.at(AgentEngine::cursor).legacyWasLoaded);
    // A live list: the iterators taken from it below hold until the next command is recorded or
    // the list is cleared.
    const Commands& all = domain.commands;
    const auto bootout = std::find(all.begin(), all.end(), std::vector<std::string>{"bootout", target(legacy)});
    ASSERT_NE(bootout, all.end());
    // Listed twice more, then gone (113); the engine's own job starts only after that.
    const std::vector<std::string> print{"print", target(legacy)};
    // The bootout, three prints and the command after them make five entries; without that many,
    // reading bootout + 4 would run past the end.
    ASSERT_GE(all.end() - bootout, 5);
    EXPECT_EQ(Commands(bootout + 1, bootout + 4), (Commands{print, print, print}));
    EXPECT_NE(*(bootout + 4), print);
    // Two sleeps for three prints: the wait sleeps after a print that still lists the job and
    // stops at the one that does not.
    EXPECT_EQ(sleeps, 2);
    const auto engineStart =
        std::find(all.begin(), all.end(), std::vector<std::string>{"bootstrap", domain.domain(), list(job(AgentEngine::cursor))});
    EXPECT_GT(engineStart - all.begin(), bootout - all.begin());
    EXPECT_FALSE(domain.loadedLabels().contains(legacy));

    domain.commands.clear();
    subject->rollback(AgentEngine::cursor);
    // Bringing the legacy job back is the last change, made once the new job is out of the way, so
    // the two do not run for the engine together.
    EXPECT_EQ(domain.changes().back(), (std::vector<std::string>{"bootstrap", domain.domain(), legacyList}));
    EXPECT_EQ(domain.loadedLabels(), std::set<std::string>{legacy});
    EXPECT_EQ(textOrNone(legacyList), legacyText);

    // Installed again, a commit sets the list aside in place of an older copy and starts nothing.
    writeText(legacyList + ".lumorra-disabled", "older copy");
    // The rollback loaded the legacy job again, so this install has to stop it a second time
    // before the commit.
    install(*subject, AgentEngine::cursor);
    domain.commands.clear();
    subject->commit(AgentEngine::cursor);
    EXPECT_TRUE(domain.commands.empty());
    EXPECT_FALSE(fs::exists(legacyList));
    // The text is that of the list just set aside, so the older copy was replaced and did not
    // block the move.
    EXPECT_EQ(textOrNone(legacyList + ".lumorra-disabled"), legacyText);
    EXPECT_EQ(domain.loadedLabels(), (std::set<std::string>{kCoordinator, job(AgentEngine::cursor)}));
    EXPECT_TRUE(subject->state().transactions.empty());
    EXPECT_TRUE(othersCanLock());
}

// Two things go wrong at once: the credential is refused, and so is a step of the rollback that
// follows. The caller must see the first error, because that is the reason the install failed.
TEST_F(InstallTransaction, AFailedMergeIsRolledBackAndReportedEvenWhenTheRollbackFails) {
    const auto subject = manager();
    answer = [this](const std::vector<std::string>& arguments) -> std::optional<int> {
        // Refuses the coordinator's bootout alone; nullopt leaves the other commands to the fake
        // domain.
        if (arguments == std::vector<std::string>{"bootout", target(kCoordinator)}) return 5;
        return std::nullopt;
    };
    try {
        install(*subject, AgentEngine::codex, "not a token");
        // Reached only if the install did not throw, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE() << "installed";
    } catch (const BridgeCredentialSecretError& error) {
        EXPECT_EQ(error.which(), BridgeCredentialSecretError::Case::invalidStoredValue);
    }
    // The rollback's refused bootout of the coordinator is reported through the log, not by keeping the
    // transaction open: the files are back and the transaction ends.
    EXPECT_EQ(domain.changes().back(), (std::vector<std::string>{"bootout", target(kCoordinator)}));
    EXPECT_FALSE(fs::exists(config(AgentEngine::codex)));
    EXPECT_EQ(textOrNone(managedEngines()), "{\"engines\":[]}\n");
    EXPECT_TRUE(subject->state().transactions.empty());
    EXPECT_TRUE(othersCanLock());
    // The log is the only place where the refused bootout shows, since the exception carries the
    // credential's error.
    const std::vector<Entry> entries = log->entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        Entry{Level::error, "agent-bridge", "bridge codex rollback: a job was not brought back"}),
              entries.end());

    // So the next install is a real one, not the no-op of an open transaction.
    answer = nullptr;
    install(*subject, AgentEngine::codex);
    // An install that had found a transaction still open would have returned without storing this
    // token.
    EXPECT_EQ(stored(AgentEngine::codex)->token, kToken);
    subject->rollback(AgentEngine::codex);
    EXPECT_TRUE(domain.loadedLabels().empty());
    EXPECT_TRUE(subject->state().transactions.empty());
    EXPECT_TRUE(othersCanLock());
}

TEST_F(InstallTransaction, ALegacyJobStillListedThirtySecondsAfterItsBootoutTimesOutAfterTheRollback) {
    const std::string legacy = "ai.lumorra.cursor-bridge";
    load(legacy, {"/usr/local/bin/node", "/opt/cursor-bridge/cli.js"});
    // launchd keeps listing it whatever happens.
    answer = [this, legacy](const std::vector<std::string>& arguments) -> std::optional<int> {
        // Status 0 for a print means that the job is still listed, so the wait for the bootout
        // cannot succeed.
        if (arguments == std::vector<std::string>{"print", target(legacy)}) return 0;
        return std::nullopt;
    };
    const auto subject = manager();
    const core::ContinuousPoint start = clock.continuous();
    EXPECT_EQ(caseThrownBy([&] { install(*subject, AgentEngine::cursor); }), Case::legacyShutdownTimeout);
    EXPECT_GE(clock.continuous() - start, std::chrono::seconds(30));
    // The wait is measured on the test's clock. It may not give up before 30 seconds, and it must
    // end less than 100 milliseconds after them, so its sleeps near the deadline have to be short.
    EXPECT_LT(clock.continuous() - start, std::chrono::milliseconds(30'100));
    // Never started, and everything the install wrote is undone.
    const std::vector<std::string> engineStart{"bootstrap", domain.domain(), list(job(AgentEngine::cursor))};
    // The engine's job may not start while the legacy one could still be running.
    EXPECT_EQ(std::count(domain.commands.begin(), domain.commands.end(), engineStart), 0);
    EXPECT_FALSE(fs::exists(config(AgentEngine::cursor)));
    EXPECT_EQ(stored(AgentEngine::cursor), std::nullopt);
    EXPECT_EQ(textOrNone(managedEngines()), "{\"engines\":[]}\n");
    EXPECT_TRUE(domain.loadedLabels().empty());
    EXPECT_TRUE(subject->state().transactions.empty());
    EXPECT_TRUE(othersCanLock());
}

// A rollback does not stop at a store that refuses the credential. It finishes the files and jobs,
// ends the transaction and then throws, and the credential is remembered so that it can be
// restored later.
TEST_F(InstallTransaction, AFailedCredentialRestoreStillBringsBackFilesAndJobsThenFailsOwingTheRestore) {
    const auto subject = manager();
    const std::string storeError = installOverAPairedCodexAndBreakTheStore(*subject);
    // An empty text would mean that the store was not broken, and the comparison below would prove
    // nothing.
    ASSERT_FALSE(storeError.empty());

    // The store's own message reaches the caller after the remaining steps have run.
    EXPECT_EQ(failureOf([&] { subject->rollback(AgentEngine::codex); }), storeError);
    const std::string codexJob = job(AgentEngine::codex);
    // Codex was managed before the install, so its job is started again. The coordinator does not
    // appear because it goes on serving.
    EXPECT_EQ(domain.changes(), (Commands{
                             {"bootout", target(codexJob)},
                             {"disable", target(job(AgentEngine::codex, kDebugCoordinator))},
                             {"enable", target(codexJob)},
                             {"bootstrap", domain.domain(), list(codexJob)},
                         }));
    EXPECT_EQ(lumorra::testing::contentOf(config(AgentEngine::codex)), pairedConfig);
    EXPECT_EQ(textOrNone(managedEngines()), "{\"engines\":[\"codex\"]}\n");
    EXPECT_EQ(domain.loadedLabels(), (std::set<std::string>{kCoordinator, codexJob}));
    // The transaction ends; the credential it could not put back is owed.
    EXPECT_TRUE(subject->state().transactions.empty());
    // The owed entry holds the credential from before the install, not the one the install wrote.
    EXPECT_EQ(subject->state().pendingStoreRestores,
              (std::map<AgentEngine, std::optional<BridgeCredential>>{{AgentEngine::codex, paired}}));
    EXPECT_TRUE(othersCanLock());

    // With the store writable again the owed restore is made.
    fs::remove_all(credentialFile(AgentEngine::codex));
    // The retry needs no open transaction; it works from the owed entries and drops this one once
    // the restore succeeds.
    subject->retryPendingStoreRestores();
    EXPECT_EQ(stored(AgentEngine::codex), paired);
    EXPECT_TRUE(subject->state().pendingStoreRestores.empty());
}

// The counterpart of the previous test: with an executable given, the files come back in the same
// way, but the engine's job is not started again while the store lacks the old credential.
TEST_F(InstallTransaction, InTheExecAgentFormAFailedCredentialRestoreLeavesTheEngineStoppedAndOwesTheRestore) {
    const auto subject = manager(fs::path(kInstalledApp));
    const std::string storeError = installOverAPairedCodexAndBreakTheStore(*subject);
    ASSERT_FALSE(storeError.empty());

    EXPECT_EQ(failureOf([&] { subject->rollback(AgentEngine::codex); }), storeError);
    // The bootout stands alone; in the direct form a disable, an enable and a bootstrap follow it.
    EXPECT_EQ(domain.changes(), (Commands{{"bootout", target(job(AgentEngine::codex))}}));
    EXPECT_EQ(lumorra::testing::contentOf(config(AgentEngine::codex)), pairedConfig);
    EXPECT_EQ(textOrNone(managedEngines()), "{\"engines\":[\"codex\"]}\n");
    EXPECT_EQ(domain.loadedLabels(), std::set<std::string>{kCoordinator});
    EXPECT_EQ(subject->state().pendingStoreRestores,
              (std::map<AgentEngine, std::optional<BridgeCredential>>{{AgentEngine::codex, paired}}));
    const std::vector<Entry> entries = log->entries();
    // Nothing else tells an operator why the engine is down, so the log entry is part of what the
    // test requires.
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        Entry{Level::error, "agent-bridge", "bridge codex rollback: store not restored, not restarted"}),
              entries.end());
    EXPECT_TRUE(subject->state().transactions.empty());
}

TEST_F(InstallTransaction, ADebugCoordinatorServingThroughoutIsLeftServingAndTheRollbackEnds) {
    // A debug build's coordinator serves, so the install never starts ours.
    load(kDebugCoordinator, {"/usr/local/bin/node", "/debug/main.js", "coordinator"});
    const auto subject = manager();
    install(*subject, AgentEngine::codex);
    // The owner is recorded although it was not displaced, because the rollback has to enable its
    // label again.
    EXPECT_EQ(subject->state().transactions.at(AgentEngine::codex).previousManagedServiceOwner,
              ManagedServiceOwnerSnapshot{kDebugCoordinator});
    EXPECT_EQ(domain.loadedLabels(), (std::set<std::string>{kDebugCoordinator, job(AgentEngine::codex)}));

    domain.commands.clear();
    subject->rollback(AgentEngine::codex);
    // Handed back without a second bootstrap (launchd would refuse it) or a restart of the serving job.
    EXPECT_EQ(domain.changes(), (Commands{
                             {"bootout", target(job(AgentEngine::codex))},
                             {"disable", target(kCoordinator)},
                             {"enable", target(kDebugCoordinator)},
                         }));
    EXPECT_EQ(domain.loadedLabels(), std::set<std::string>{kDebugCoordinator});
    EXPECT_TRUE(subject->state().transactions.empty());
    EXPECT_TRUE(othersCanLock());
    // And the next install is a real one.
    install(*subject, AgentEngine::codex);
    EXPECT_TRUE(domain.loadedLabels().contains(job(AgentEngine::codex)));
    // Ends the transaction, which would otherwise still hold the lock when the test finishes.
    subject->rollback(AgentEngine::codex);
}

TEST_F(InstallTransaction, APreviousDebugOwnerGetsTheEngineAndTheCoordinatorBack) {
    // A debug build's older single supervisor, and its own job of claude.
    const std::string debugClaude = job(AgentEngine::claude, kDebugCoordinator);
    // An older form that runs as "supervisor" cannot stay beside the new coordinator, so the
    // install takes its place and has to remember it.
    load(kDebugCoordinator, {"/usr/local/bin/node", "/old/main.js", "supervisor"});
    load(debugClaude, {"/usr/local/bin/node", "/old/main.js", "supervisor", "--engine", "claude"});
    const auto subject = manager();
    install(*subject, AgentEngine::claude);
    // Refers into the manager's own state and is gone once the rollback removes the entry, so its
    // checks come before that.
    const Transaction& transaction = subject->state().transactions.at(AgentEngine::claude);
    // The engine's job and the coordinator are recorded as separate owners, because the rollback
    // hands them back one after the other.
    EXPECT_EQ(transaction.previousEngineOwner, debugClaude);
    EXPECT_EQ(transaction.previousManagedServiceOwner, ManagedServiceOwnerSnapshot{kDebugCoordinator});
    EXPECT_EQ(domain.loadedLabels(), (std::set<std::string>{kCoordinator, job(AgentEngine::claude)}));

    domain.commands.clear();
    subject->rollback(AgentEngine::claude);
    // The engine is handed back first and the coordinator second. For both, the job of this build
    // is booted out and disabled before the debug one is enabled and bootstrapped; the final
    // kickstart is for the coordinator alone.
    EXPECT_EQ(domain.changes(), (Commands{
                             {"bootout", target(job(AgentEngine::claude))},
                             {"disable", target(job(AgentEngine::claude))},
                             {"enable", target(debugClaude)},
                             {"bootstrap", domain.domain(), list(debugClaude)},
                             {"bootout", target(kCoordinator)},
                             {"disable", target(kCoordinator)},
                             {"enable", target(kDebugCoordinator)},
                             {"bootstrap", domain.domain(), list(kDebugCoordinator)},
                             {"kickstart", "-k", target(kDebugCoordinator)},
                         }));
    EXPECT_EQ(domain.loadedLabels(), (std::set<std::string>{kDebugCoordinator, debugClaude}));
    EXPECT_FALSE(fs::exists(list(job(AgentEngine::claude))));
    EXPECT_TRUE(subject->state().transactions.empty());
}

// A commit separates steps that must succeed from mere tidying. A legacy list left in place or a
// surviving disconnect marker would contradict the finished install, so these fail the commit,
// while leftover signed-out files do not.
TEST_F(InstallTransaction, ACommitClearsTheMarkersAndOnlyTheLegacyMoveOrTheDisconnectMarkerCanFailIt) {
    const fs::path legacyList = list("ai.lumorra.codex-bridge");
    const fs::path disabledList = legacyList.string() + ".lumorra-disabled";
    const std::string legacyText = plistWithArguments("ai.lumorra.codex-bridge", {"/usr/local/bin/node", "cli.js"});
    const fs::path disconnect = AgentBridgeBindingPaths::disconnectMarker(home.path(), AgentEngine::codex);
    const fs::path signedOut = AgentBridgeBindingPaths::signedOutMarker(home.path(), AgentEngine::codex);
    const fs::path signedOutList = list(job(AgentEngine::codex)) + ".lumorra-signed-out";
    const struct {
        const char* name;
        std::function<void()> obstruction;
        bool fails;
    } cases[] = {
        {"nothing in the way", [] {}, false},
        {"an older disabled list that cannot be replaced", [&] { obstruct(disabledList); }, true},
        {"a disconnect marker that cannot be removed", [&] { obstruct(disconnect); }, true},
        {"a signed-out marker that cannot be removed", [&] { obstruct(signedOut); }, false},
        {"a signed-out list copy that cannot be removed", [&] { obstruct(signedOutList); }, false},
    };
    const auto subject = manager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An obstruction from the case before may still stand at these paths, so they are cleared
        // before the markers are written anew.
        for (const fs::path& path : {disabledList, disconnect, signedOut, signedOutList}) fs::remove_all(path);
        writeText(legacyList, legacyText);
        for (const fs::path& marker : {disconnect, signedOut, signedOutList}) writeText(marker, "marker\n");
        // Runs after the markers are written, because the obstruction has to be what the commit
        // finds at the path.
        c.obstruction();
        install(*subject, AgentEngine::codex);
        // Codex is listed twice to show that the commit removes both entries and keeps the order
        // of the others.
        subject->state().automaticAdoptions = {AgentEngine::claude, AgentEngine::codex, AgentEngine::cursor,
                                               AgentEngine::codex};
        // The commit settles the restore owed to codex, which the new credential replaces, and
        // must leave claude's alone.
        subject->state().pendingStoreRestores = {{AgentEngine::codex, std::nullopt}, {AgentEngine::claude, std::nullopt}};
        domain.commands.clear();

        if (c.fails) {
            EXPECT_THROW(subject->commit(AgentEngine::codex), core::FileError);
            // A failed commit leaves the transaction open and the lock held, so the caller can
            // still roll back.
            EXPECT_TRUE(subject->state().transactions.contains(AgentEngine::codex));
            EXPECT_EQ(subject->state().pendingStoreRestores.size(), 2u);
            EXPECT_FALSE(othersCanLock());
            // Ends the open transaction; without this the next case's install would change
            // nothing.
            subject->rollback(AgentEngine::codex);
        } else {
            subject->commit(AgentEngine::codex);
            // The new state is live already: the commit starts and stops nothing.
            EXPECT_TRUE(domain.commands.empty());
            EXPECT_FALSE(fs::exists(legacyList));
            EXPECT_EQ(textOrNone(disabledList), legacyText);
            EXPECT_FALSE(fs::exists(disconnect));
            // Asks for a regular file because, in the cases that obstruct these paths, the
            // obstruction itself may remain after a successful commit.
            EXPECT_FALSE(fs::is_regular_file(signedOut));
            EXPECT_FALSE(fs::is_regular_file(signedOutList));
            EXPECT_TRUE(subject->state().transactions.empty());
            EXPECT_EQ(subject->state().automaticAdoptions,
                      (std::vector<AgentEngine>{AgentEngine::claude, AgentEngine::cursor}));
            EXPECT_EQ(subject->state().pendingStoreRestores,
                      (std::map<AgentEngine, std::optional<BridgeCredential>>{{AgentEngine::claude, std::nullopt}}));
            EXPECT_TRUE(othersCanLock());
        }
        // The same manager serves the cases in turn, so what this one put into its state is taken
        // out.
        subject->state().automaticAdoptions.clear();
        subject->state().pendingStoreRestores.clear();
    }
}

// A commit with nothing to keep is an error in the caller, while a rollback may be called without
// knowing whether an install got far enough to need one. Grok, which has no supervised job, is
// answered in the same way as codex.
TEST_F(InstallTransaction, WithNothingOpenACommitFailsAndARollbackDoesNothing) {
    const auto subject = manager();
    for (const AgentEngine engine : {AgentEngine::codex, AgentEngine::grok}) {
        EXPECT_EQ(caseThrownBy([&] { subject->commit(engine); }), Case::transactionMissing);
        subject->rollback(engine);
    }
    EXPECT_TRUE(domain.commands.empty());
    EXPECT_FALSE(fs::exists(home.path() / ".lumorra"));
    EXPECT_TRUE(othersCanLock());
}

TEST_F(InstallTransaction, AnotherProcessHoldingTheAdoptionLockKeepsEveryOperationOutBeforeItReadsAnything) {
    // A configuration any read refuses.
    fs::create_directories(config(AgentEngine::codex).parent_path());
    // A link to a path that does not exist serves as a tripwire: an operation that read it before
    // trying the lock would fail as an invalid configuration.
    fs::create_symlink(home.path() / "elsewhere", config(AgentEngine::codex));
    fs::create_directories(root);
    // The lock goes with this descriptor and not with the process, so it keeps the manager out
    // although both run in one program.
    const int other = ::open((root / "pending-adoption.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    const auto subject = manager();
    EXPECT_EQ(caseThrownBy([&] { install(*subject, AgentEngine::codex); }), Case::lifecycleNotOwned);
    // No transaction is open, so this error instead of transactionMissing shows that the lock is
    // tried first.
    EXPECT_EQ(caseThrownBy([&] { subject->commit(AgentEngine::codex); }), Case::lifecycleNotOwned);
    EXPECT_EQ(caseThrownBy([&] { subject->rollback(AgentEngine::codex); }), Case::lifecycleNotOwned);
    EXPECT_TRUE(domain.commands.empty());
    // The refused operations must not stay counted as under way.
    EXPECT_EQ(subject->state().adoptionOperationDepth, 0);
    ::close(other);

    // Once it lets go, the same install reads and refuses the configuration.
    EXPECT_EQ(caseThrownBy([&] { install(*subject, AgentEngine::codex); }), Case::invalidLocalConfig);
    EXPECT_TRUE(othersCanLock());
}

// An automatic adoption starts from a legacy list and records it in a journal before it changes
// anything. This home has no such list, so the install has to stop at the journal, leaving neither
// a runtime nor a configuration behind.
TEST_F(InstallTransaction, AnAutomaticAdoptionWithoutALegacyListStopsAtItsJournalBeforeTheRuntimeIsInstalled) {
    const auto subject = manager();
    // Set directly, which makes the next install act as an automatic adoption instead of one the
    // user asked for.
    subject->state().beginningAutomaticAdoption = true;
    EXPECT_EQ(caseThrownBy([&] { install(*subject, AgentEngine::codex); }), Case::invalidLocalConfig);
    EXPECT_FALSE(subject->state().adoptionJournal);
    EXPECT_TRUE(subject->state().transactions.empty());
    EXPECT_FALSE(fs::exists(root / "versions"));
    // Checks the changes and not the full command list, so querying launchd is allowed here.
    EXPECT_TRUE(domain.changes().empty());
    EXPECT_FALSE(fs::exists(home.path() / ".lumorra"));
    EXPECT_TRUE(othersCanLock());
}

}  // namespace
}  // namespace lumorra::mackit
