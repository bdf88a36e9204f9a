#include "InstallTransactionFixture.h"

#include "LumorraCore/text/InternetDateTime.h"

#include <chrono>

namespace lumorra::mackit {
namespace {

using namespace testing;

// 2025-01-31T09:15:00Z.
constexpr auto kNow = std::chrono::sys_seconds(std::chrono::seconds(1'738'314'900));

class Disconnect : public InstallTransaction {
protected:
    Disconnect() { clock.setWall(core::WallPoint(kNow)); }

    fs::path marker(AgentEngine engine) const { return AgentBridgeBindingPaths::disconnectMarker(home.path(), engine); }
    fs::path signedOut(AgentEngine engine) const { return AgentBridgeBindingPaths::signedOutMarker(home.path(), engine); }
    std::string engineList(AgentEngine engine) const { return list(job(engine)); }
    std::set<AgentEngine> managed(AgentBridgeServiceManager& subject) const { return subject.readManagedEngines(); }
    // Installed with the account's token and committed: managed, running and paired.
    void paired(AgentBridgeServiceManager& subject, AgentEngine engine, const std::string& account = "user-1") {
        subject.installAndEnable(engine, kToken, kThisComputer, account, std::nullopt);
        subject.commit(engine);
    }
};

TEST_F(Disconnect, AnEngineAnotherAppOwnsIsRefusedBeforeAnyMarker) {
    const auto subject = manager();
    // A legacy list that is not the official launcher, and the engine not managed.
    writeText(layout.legacyLaunchAgent(AgentEngine::codex),
              plistWithArguments(legacyServiceLabel(AgentEngine::codex), {"/opt/other/bin/bridge", "codex"}));
    EXPECT_EQ(caseThrownBy([&] { subject->disconnect(AgentEngine::codex); }), Case::lifecycleNotOwned);
    EXPECT_FALSE(fs::exists(marker(AgentEngine::codex)));
    EXPECT_TRUE(fs::exists(layout.legacyLaunchAgent(AgentEngine::codex)));
    EXPECT_TRUE(othersCanLock());
}

TEST_F(Disconnect, ClaudeLeavesATombstoneAConfigWithoutItsCredentialAndADisabledList) {
    const auto subject = manager();
    paired(*subject, AgentEngine::claude);
    paired(*subject, AgentEngine::codex);
    ASSERT_TRUE(domain.jobs.contains(job(AgentEngine::claude)));
    ASSERT_TRUE(stored(AgentEngine::claude));

    subject->disconnect(AgentEngine::claude);
    EXPECT_EQ(textOrNone(marker(AgentEngine::claude)), "2025-01-31T09:15:00Z\n");
    EXPECT_EQ(lumorra::testing::modeOf(marker(AgentEngine::claude)), 0600u);
    EXPECT_EQ(nlohmann::json::parse(textOrNone(home.path() / ".lumorra/cc-identity.json")),
              (nlohmann::json{{"bridgeId", ""}, {"clearedAt", "2025-01-31T09:15:00Z"}}));
    const nlohmann::json config = nlohmann::json::parse(textOrNone(layout.config(AgentEngine::claude)));
    for (const char* key : {"token", "bridgeId", "accountIdentifier"}) EXPECT_FALSE(config.contains(key)) << key;
    EXPECT_TRUE(config.contains("url")) << config;
    EXPECT_EQ(stored(AgentEngine::claude), std::nullopt);
    EXPECT_FALSE(domain.jobs.contains(job(AgentEngine::claude)));
    EXPECT_FALSE(fs::exists(engineList(AgentEngine::claude)));
    EXPECT_TRUE(fs::exists(engineList(AgentEngine::claude) + ".lumorra-disabled"));
    EXPECT_EQ(managed(*subject), std::set<AgentEngine>{AgentEngine::codex});
    // codex goes on as it was.
    EXPECT_TRUE(domain.jobs.contains(job(AgentEngine::codex)));
    EXPECT_TRUE(stored(AgentEngine::codex));
}

TEST_F(Disconnect, WorksWithoutAConfigAndRefusesOneThatIsNoObjectOnceTheCredentialIsGone) {
    const auto subject = manager();
    subject->writeManagedEngines({AgentEngine::codex});
    subject->disconnect(AgentEngine::codex);
    EXPECT_TRUE(fs::exists(marker(AgentEngine::codex)));
    EXPECT_FALSE(fs::exists(config(AgentEngine::codex)));
    EXPECT_EQ(managed(*subject), std::set<AgentEngine>());

    subject->writeManagedEngines({AgentEngine::codex});
    credentials->write({kToken, "bridge-1"}, credentialEngine(AgentEngine::codex));
    writeText(config(AgentEngine::codex), R"(["token"])");
    EXPECT_EQ(caseThrownBy([&] { subject->disconnect(AgentEngine::codex); }), Case::invalidLocalConfig);
    EXPECT_EQ(stored(AgentEngine::codex), std::nullopt);
    EXPECT_EQ(textOrNone(config(AgentEngine::codex)), R"(["token"])");
    // A configuration without any of the keys is rewritten all the same, in the sorted pretty form.
    writeText(config(AgentEngine::codex), R"({"url":"wss://x","b":1})");
    subject->clearCredential(AgentEngine::codex);
    EXPECT_EQ(textOrNone(config(AgentEngine::codex)), "{\n  \"b\": 1,\n  \"url\": \"wss:\\/\\/x\"\n}\n");
}

TEST_F(Disconnect, AFailureAfterTheTransactionWasDroppedUndoesNothing) {
    const auto subject = manager();
    subject->installAndEnable(AgentEngine::codex, kToken, kThisComputer, "user-1", std::nullopt);
    ASSERT_TRUE(subject->state().transactions.contains(AgentEngine::codex));
    writeText(config(AgentEngine::codex), "[]");
    EXPECT_EQ(caseThrownBy([&] { subject->disconnect(AgentEngine::codex); }), Case::invalidLocalConfig);
    EXPECT_TRUE(subject->state().transactions.empty());
    EXPECT_TRUE(fs::exists(marker(AgentEngine::codex)));
    EXPECT_FALSE(domain.jobs.contains(job(AgentEngine::codex)));
    // Nothing holds the adoption lock any more.
    EXPECT_TRUE(othersCanLock());
}

TEST_F(Disconnect, ASecondDisconnectReplacesTheDisabledCopyOnlyWhenALiveListIsBack) {
    const auto subject = manager();
    paired(*subject, AgentEngine::codex);
    subject->disconnect(AgentEngine::codex);
    const std::string disabled = engineList(AgentEngine::codex) + ".lumorra-disabled";
    const std::string first = textOrNone(disabled);
    ASSERT_NE(first, "(none)");

    subject->writeManagedEngines({AgentEngine::codex});
    subject->disconnect(AgentEngine::codex);
    EXPECT_EQ(textOrNone(disabled), first);

    subject->writeManagedEngines({AgentEngine::codex});
    writeText(engineList(AgentEngine::codex), "live\n");
    subject->disconnect(AgentEngine::codex);
    EXPECT_EQ(textOrNone(disabled), "live\n");
    EXPECT_FALSE(fs::exists(engineList(AgentEngine::codex)));
}

TEST_F(Disconnect, SignOutParksTheAccountsEnginesAndLeavesAnOpenInstallAndAnotherAccountRunning) {
    const auto subject = manager();
    paired(*subject, AgentEngine::claude);
    paired(*subject, AgentEngine::cursor, "user-2");
    subject->installAndEnable(AgentEngine::codex, kToken, kThisComputer, "user-1", std::nullopt);

    EXPECT_EQ(subject->suspendForSignOut("user-1"), std::set<AgentEngine>{AgentEngine::claude});
    EXPECT_EQ(textOrNone(signedOut(AgentEngine::claude)), "user-1\n");
    EXPECT_EQ(lumorra::testing::modeOf(signedOut(AgentEngine::claude)), 0600u);
    EXPECT_FALSE(domain.jobs.contains(job(AgentEngine::claude)));
    EXPECT_FALSE(fs::exists(engineList(AgentEngine::claude)));
    EXPECT_TRUE(fs::exists(engineList(AgentEngine::claude) + ".lumorra-signed-out"));
    EXPECT_EQ(managed(*subject), (std::set<AgentEngine>{AgentEngine::codex, AgentEngine::cursor}));
    for (const AgentEngine running : {AgentEngine::codex, AgentEngine::cursor}) {
        EXPECT_TRUE(domain.jobs.contains(job(running))) << rawValue(running);
        EXPECT_FALSE(fs::exists(signedOut(running))) << rawValue(running);
    }
    // The credential stays for the next sign-in.
    EXPECT_TRUE(stored(AgentEngine::claude));

    // Sign-in brings claude back into the managed set with its list; the marker waits for the check.
    EXPECT_EQ(subject->resumeAfterSignIn("user-1"), std::set<AgentEngine>{AgentEngine::claude});
    EXPECT_TRUE(fs::exists(engineList(AgentEngine::claude)));
    EXPECT_FALSE(fs::exists(engineList(AgentEngine::claude) + ".lumorra-signed-out"));
    EXPECT_TRUE(managed(*subject).contains(AgentEngine::claude));
    EXPECT_TRUE(fs::exists(signedOut(AgentEngine::claude)));
}

TEST_F(Disconnect, ASignOutFailingPartWayKeepsTheEarlierEnginesParkedAndTheFailingOnesMarker) {
    const auto subject = manager();
    paired(*subject, AgentEngine::claude);
    paired(*subject, AgentEngine::codex);
    answer = [&](const std::vector<std::string>& arguments) -> std::optional<int> {
        if (arguments.front() == "bootout" && arguments.back().ends_with(".codex")) return 5;
        return std::nullopt;
    };
    EXPECT_EQ(caseThrownBy([&] { subject->suspendForSignOut("user-1"); }), Case::launchctlFailed);
    EXPECT_TRUE(fs::exists(signedOut(AgentEngine::claude)));
    EXPECT_TRUE(fs::exists(engineList(AgentEngine::claude) + ".lumorra-signed-out"));
    EXPECT_TRUE(fs::exists(signedOut(AgentEngine::codex)));
    EXPECT_EQ(managed(*subject), std::set<AgentEngine>());
    EXPECT_TRUE(fs::exists(engineList(AgentEngine::codex)));
}

TEST_F(Disconnect, SignInResumesOnlyAMarkerThatNamesTheAccount) {
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string longAccount(1'023, 'u');
    struct Row {
        const char* what;
        std::string account;
        std::function<void(const fs::path&)> plant;
        bool resumed;
    };
    const Row rows[] = {
        {"the account", "user-1", [](const fs::path& m) { writeText(m, "user-1\n"); }, true},
        {"a UUID in upper case between blanks", uuid,
         [](const fs::path& m) { writeText(m, " 0F8FAD5B-D9CB-469F-A165-70867728950E\n"); }, true},
        {"exactly 1,024 bytes", longAccount, [&](const fs::path& m) { writeText(m, longAccount + "\n"); }, true},
        {"1,025 bytes", longAccount, [&](const fs::path& m) { writeText(m, longAccount + "\n\n"); }, false},
        {"another account", "user-1", [](const fs::path& m) { writeText(m, "user-2\n"); }, false},
        {"blank", "user-1", [](const fs::path& m) { writeText(m, " \n"); }, false},
        {"not UTF-8", "user-1", [](const fs::path& m) { writeText(m, "user-1\xff\n"); }, false},
        {"a link to a right marker", "user-1",
         [&](const fs::path& m) {
             writeText(home.path() / "elsewhere", "user-1\n");
             fs::create_directories(m.parent_path());
             fs::create_symlink(home.path() / "elsewhere", m);
         },
         false},
        {"a folder", "user-1", [](const fs::path& m) { fs::create_directories(m); }, false},
    };
    for (const Row& row : rows) {
        fs::remove_all(home.path() / ".lumorra");
        fs::remove(home.path() / "elsewhere");
        const auto subject = manager();
        row.plant(signedOut(AgentEngine::codex));
        const std::set<AgentEngine> expected =
            row.resumed ? std::set<AgentEngine>{AgentEngine::codex} : std::set<AgentEngine>{};
        EXPECT_EQ(subject->resumeAfterSignIn(row.account), expected) << row.what;
        EXPECT_EQ(managed(*subject), expected) << row.what;
    }
}

TEST_F(Disconnect, SignInWithoutACandidateTakesNoLockAndALiveListWinsOverTheParkedOne) {
    // Another process holds the adoption lock: only a sign-in with nothing to resume gets through.
    HeldLock held(layout.root() / "pending-adoption.lock");
    ASSERT_TRUE(held.held());
    const auto subject = manager();
    writeText(signedOut(AgentEngine::claude), "user-2\n");
    EXPECT_EQ(subject->resumeAfterSignIn("user-1"), std::set<AgentEngine>());
    writeText(signedOut(AgentEngine::claude), "user-1\n");
    EXPECT_EQ(caseThrownBy([&] { subject->resumeAfterSignIn("user-1"); }), Case::lifecycleNotOwned);
    held.release();

    writeText(engineList(AgentEngine::claude), "live\n");
    writeText(engineList(AgentEngine::claude) + ".lumorra-signed-out", "parked\n");
    EXPECT_EQ(subject->resumeAfterSignIn("user-1"), std::set<AgentEngine>{AgentEngine::claude});
    EXPECT_EQ(textOrNone(engineList(AgentEngine::claude)), "live\n");
    EXPECT_EQ(textOrNone(engineList(AgentEngine::claude) + ".lumorra-signed-out"), "parked\n");
}

TEST_F(Disconnect, TheResumeCheckRemovesTheMarkerOnlyOfAJobThatRuns) {
    const auto subject = manager();
    for (const AgentEngine engine : {AgentEngine::claude, AgentEngine::codex, AgentEngine::cursor}) {
        writeText(signedOut(engine), "user-1\n");
    }
    load(job(AgentEngine::claude), {"/bin/node", "main.js"});
    // The debug build's job does not count.
    load(job(AgentEngine::codex, kDebugCoordinator), {"/bin/node", "main.js"});
    answer = [](const std::vector<std::string>& arguments) -> std::optional<int> {
        if (arguments.back().ends_with(".cursor")) throw std::runtime_error("launchctl cannot run");
        return std::nullopt;
    };
    const auto confirmation =
        subject->confirmResumed({AgentEngine::claude, AgentEngine::codex, AgentEngine::cursor});
    EXPECT_EQ(confirmation.resumed, std::set<AgentEngine>{AgentEngine::claude});
    EXPECT_EQ(confirmation.failed, (std::set<AgentEngine>{AgentEngine::codex, AgentEngine::cursor}));
    EXPECT_FALSE(fs::exists(signedOut(AgentEngine::claude)));
    EXPECT_TRUE(fs::exists(signedOut(AgentEngine::codex)));
    EXPECT_TRUE(fs::exists(signedOut(AgentEngine::cursor)));
    EXPECT_TRUE(othersCanLock());
}

}  // namespace
}  // namespace lumorra::mackit
