#include "LumorraMacKit/bridges/KimiBridgeLaunchAgent.h"

#include "support/FakeBridgeLaunchd.h"
#include "support/PropertyListJson.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"
#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/secrets/BridgeCredentialSecrets.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"
#include "LumorraMacKit/origin/LumorraOriginPolicy.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Failure = AgentBridgeInstallFailure;
using testing::readText;
using testing::writeText;

const std::string kExecutable = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";
const std::string kDevice = "device-1";
const std::string kAccount = "Account-1";

std::string notOwned() { return AgentBridgeServiceError(AgentBridgeServiceError::Case::lifecycleNotOwned).code(); }
std::string failure(Failure::Case which) { return Failure(which).code(); }
std::string secretError(BridgeCredentialSecretError::Case which) { return BridgeCredentialSecretError(which).code(); }

// The code of what `step` threw; "no error" when it returned.
std::string errorOf(const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        return lumorra::testing::errorCode(std::current_exception());
    }
    return "no error";
}

class KimiJob : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    lumorra::testing::MemoryKeychain keychain;
    std::shared_ptr<BridgeCredentialSecrets> credentials = std::make_shared<BridgeCredentialSecrets>(
        home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path(), false, keychain),
        [](const BridgeCredentialEngine&) { return false; }, [] { return std::optional<std::string>(kDevice); });
    testing::FakeBridgeLaunchd launchd{501};

    KimiBridgeLaunchAgent agent(AgentEngine engine = AgentEngine::kimi, bool releaseAdmission = true,
                                std::optional<std::string> executable = kExecutable) {
        KimiBridgeLaunchAgent::Record record;
        record.engine = engine;
        record.releaseAdmission = releaseAdmission;
        record.homeDirectory = home.path();
        record.executable = std::move(executable);
        record.credentials = credentials;
        record.launchctl = launchd.launchctl();
        record.launchctlPrint = launchd.print();
        record.uid = 501;
        record.ensureE2EStorageKey = [this] { launchd.events.push_back("ensure key"); };
        return KimiBridgeLaunchAgent(std::move(record));
    }

    std::optional<BridgeCredential> stored(AgentEngine engine = AgentEngine::kimi) {
        return credentials->read(credentialEngine(engine));
    }
    static json configOf(const KimiBridgeLaunchAgent& job) { return json::parse(readText(job.configPath())); }
    std::vector<std::string> owned(const std::string& name = "kimi-bridge") const {
        return {kExecutable, "--exec-agent", name};
    }
    // The job's list as this app writes it.
    static std::string ownedList(const KimiBridgeLaunchAgent& job) {
        return KimiBridgeLaunchAgent::plistBody(job.label(), {kExecutable, "--exec-agent", job.execAgentName()},
                                                job.standardOutPath().string(), job.standardErrorPath().string());
    }
};

using testing::plistAsJson;

TEST_F(KimiJob, EachEngineInstallsItsExecAgentJobAndARollbackOfAFirstInstallLeavesNothing) {
    const struct {
        AgentEngine engine;
        std::string stem;
    } engines[] = {{AgentEngine::kimi, "kimi"}, {AgentEngine::opencode, "opencode"},
                   {AgentEngine::antigravity, "antigravity"}};
    for (const auto& [engine, stem] : engines) {
        SCOPED_TRACE(stem);
        launchd.events.clear();
        auto job = agent(engine);
        const std::string label = "ai.lumorra." + stem + "-bridge";
        EXPECT_EQ(job.label(), label);
        EXPECT_EQ(job.target(), "gui/501/" + label);
        EXPECT_EQ(job.plistPath(), home.path() / "Library/LaunchAgents" / (label + ".plist"));
        EXPECT_EQ(job.parkedPlistPath().string(), job.plistPath().string() + ".lumorra-signed-out");
        EXPECT_EQ(job.configPath(), home.path() / (".lumorra/" + stem + "-bridge.json"));
        EXPECT_EQ(job.signedOutMarkerPath(), home.path() / (".lumorra/" + stem + "-signed-out"));
        EXPECT_EQ(job.disconnectedMarkerPath(), home.path() / (".lumorra/" + stem + "-explicitly-disconnected"));

        const auto snapshot = job.install("relay-token", kDevice, kAccount);
        EXPECT_EQ(snapshot.paths, (std::vector<fs::path>{job.configPath(), job.plistPath(), job.parkedPlistPath(),
                                                         job.signedOutMarkerPath(), job.disconnectedMarkerPath()}));
        EXPECT_TRUE(snapshot.files.empty());
        EXPECT_EQ(snapshot.credential, std::nullopt);
        EXPECT_FALSE(snapshot.wasRunning);

        const json config = configOf(job);
        const std::string bridgeId = config.value("bridgeId", "");
        ASSERT_TRUE(core::Uuid::fromText(bridgeId)) << config.dump();
        EXPECT_EQ(bridgeId, core::Uuid::fromText(bridgeId)->upperText());
        EXPECT_EQ(config, (json{{"url", "wss://" + LumorraOriginPolicy::apiHost() + "/api/v1/" + stem + "-bridge/connect"},
                                {"bridgeId", bridgeId},
                                {"accountDeviceId", kDevice},
                                {"accountIdentifier", kAccount}}));
        EXPECT_EQ(stored(engine), (BridgeCredential{"relay-token", bridgeId}));
        const std::string dotLumorra = (home.path() / ".lumorra").string();
        EXPECT_EQ(plistAsJson(readText(job.plistPath())),
                  (json{{"Label", label},
                        {"ProgramArguments", {kExecutable, "--exec-agent", stem + "-bridge"}},
                        {"RunAtLoad", true},
                        {"KeepAlive", {{"SuccessfulExit", false}}},
                        {"ThrottleInterval", 10},
                        {"StandardOutPath", dotLumorra + "/" + stem + "-bridge.log"},
                        {"StandardErrorPath", dotLumorra + "/" + stem + "-bridge.err.log"}}));
        EXPECT_EQ(launchd.loaded, owned(stem + "-bridge"));
        // The storage key exists before the job can start.
        EXPECT_EQ(launchd.events, (std::vector<std::string>{"ensure key", "bootout gui/501/" + label,
                                                            "bootstrap " + job.plistPath().string()}));

        launchd.events.clear();
        job.rollback(snapshot);
        EXPECT_FALSE(fs::exists(job.configPath()));
        EXPECT_FALSE(fs::exists(job.plistPath()));
        EXPECT_EQ(stored(engine), std::nullopt);
        EXPECT_EQ(launchd.loaded, std::nullopt);
        EXPECT_EQ(launchd.events, std::vector<std::string>{"bootout gui/501/" + label});
    }
}

TEST_F(KimiJob, AReinstallKeepsTheBridgeIdentityOnlyForTheSameAccountAndDevice) {
    const json old = {{"url", "wss://old"},        {"bridgeId", "OLD-ID"}, {"accountDeviceId", kDevice},
                      {"accountIdentifier", kAccount}, {"token", "old-token"}, {"kap", {{"k", 1}}},
                      {"cwd", "/work"},            {"engineEgress", {1, 2}}, {"serviceFile", "/s.json"},
                      {"other", true}};
    const auto with = [&old](const json& changes) {
        json changed = old;
        changed.update(changes);
        return changed;
    };
    json withoutOwner = old;
    withoutOwner.erase("accountIdentifier");
    struct Case {
        const char* name;
        AgentEngine engine;
        json previous;
        std::optional<std::string> account;
        std::string device;
        bool kept;
        json carried;  // besides url, bridgeId, accountDeviceId and accountIdentifier
    };
    const json kimiCarried = {{"cwd", "/work"}, {"engineEgress", {1, 2}}};
    const Case cases[] = {
        {"same account and device", AgentEngine::kimi, old, kAccount, kDevice, true,
         {{"cwd", "/work"}, {"engineEgress", {1, 2}}, {"kap", {{"k", 1}}}}},
        {"another account", AgentEngine::kimi, old, "Account-2", kDevice, false, kimiCarried},
        {"the account in another case", AgentEngine::kimi, old, "account-1", kDevice, false, kimiCarried},
        {"another device", AgentEngine::kimi, old, kAccount, "device-2", false, kimiCarried},
        {"no account where the old file had one", AgentEngine::kimi, old, std::nullopt, kDevice, false, kimiCarried},
        {"no account on either side", AgentEngine::kimi, withoutOwner, std::nullopt, kDevice, true,
         {{"cwd", "/work"}, {"engineEgress", {1, 2}}, {"kap", {{"k", 1}}}}},
        {"an empty identity is one", AgentEngine::kimi, with({{"bridgeId", ""}}), kAccount, kDevice, true,
         {{"cwd", "/work"}, {"engineEgress", {1, 2}}, {"kap", {{"k", 1}}}}},
        {"an identity that is not text", AgentEngine::kimi, with({{"bridgeId", 7}}), kAccount, kDevice, false, kimiCarried},
        {"opencode keeps its service file, not kap", AgentEngine::opencode, old, kAccount, kDevice, true,
         {{"cwd", "/work"}, {"engineEgress", {1, 2}}, {"serviceFile", "/s.json"}}},
        {"antigravity keeps neither", AgentEngine::antigravity, old, kAccount, kDevice, true, kimiCarried},
        {"texts only for cwd and the service file", AgentEngine::opencode, with({{"cwd", 3}, {"serviceFile", nullptr}}),
         kAccount, kDevice, true, {{"engineEgress", {1, 2}}}},
        {"engineEgress whatever it holds", AgentEngine::kimi, with({{"engineEgress", nullptr}}), "Account-2", kDevice,
         false, {{"cwd", "/work"}, {"engineEgress", nullptr}}},
        {"not an object", AgentEngine::kimi, json::array({old}), kAccount, kDevice, false, json::object()},
        {"an empty object", AgentEngine::kimi, json::object(), std::nullopt, kDevice, false, json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = agent(c.engine);
        writeText(job.configPath(), c.previous.dump());
        job.install("relay-token", c.device, c.account);
        json config = configOf(job);
        const std::string bridgeId = config.value("bridgeId", "");
        if (c.kept) EXPECT_EQ(bridgeId, c.previous["bridgeId"]);
        else EXPECT_TRUE(core::Uuid::fromText(bridgeId)) << bridgeId;
        EXPECT_EQ(stored(c.engine), (BridgeCredential{"relay-token", bridgeId}));
        json expected = c.carried;
        expected["url"] = job.relayURL();
        expected["bridgeId"] = bridgeId;
        expected["accountDeviceId"] = c.device;
        if (c.account) expected["accountIdentifier"] = *c.account;
        EXPECT_EQ(config, expected);
        launchd.loaded.reset();
    }
}

TEST_F(KimiJob, AJobOfAnotherLauncherStopsEveryOperationAndNothingChanges) {
    auto job = agent();
    job.install("relay-token", kDevice, kAccount);
    const std::string list = readText(job.plistPath());
    const std::string other = KimiBridgeLaunchAgent::plistBody(
        job.label(), {"/Applications/Other.app/Contents/MacOS/Other", "--exec-agent", "kimi-bridge"},
        job.standardOutPath().string(), job.standardErrorPath().string());
    const std::string fourWords = KimiBridgeLaunchAgent::plistBody(
        job.label(), {kExecutable, "--exec-agent", "kimi-bridge", "extra"}, job.standardOutPath().string(),
        job.standardErrorPath().string());
    const std::string otherName = KimiBridgeLaunchAgent::plistBody(
        job.label(), {kExecutable, "--exec-agent", "opencode-bridge"}, job.standardOutPath().string(),
        job.standardErrorPath().string());
    const struct {
        const char* name;
        std::optional<std::vector<std::string>> loaded;
        std::string plist;
        std::optional<std::string> parked;
    } cases[] = {
        {"a node command line loaded", std::vector<std::string>{"/usr/local/bin/node", "/opt/bridge/cli.js", "kimi-run"},
         list, std::nullopt},
        {"a list naming another executable", std::nullopt, other, std::nullopt},
        {"a list with a fourth word", std::nullopt, fourWords, std::nullopt},
        {"a list of another exec agent", std::nullopt, otherName, std::nullopt},
        {"a foreign parked list", std::nullopt, list, other},
        {"an unparsable list", std::nullopt, "<plist>", std::nullopt},
    };
    const auto snapshot = job.install("relay-token", kDevice, kAccount);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launchd.loaded = c.loaded;
        writeText(job.plistPath(), c.plist);
        if (c.parked) writeText(job.parkedPlistPath(), *c.parked);
        else fs::remove(job.parkedPlistPath());
        writeText(job.signedOutMarkerPath(), kAccount + "\n");
        const auto before = testing::fileTree(home.path());
        launchd.events.clear();
        EXPECT_EQ(errorOf([&] { job.install("relay-token-2", kDevice, kAccount); }), notOwned());
        EXPECT_EQ(errorOf([&] { job.rollback(snapshot); }), notOwned());
        EXPECT_EQ(errorOf([&] { job.disconnect(); }), notOwned());
        EXPECT_EQ(errorOf([&] { job.restart(); }), notOwned());
        EXPECT_EQ(errorOf([&] { job.suspend(kAccount); }), notOwned());
        EXPECT_EQ(errorOf([&] { job.resume(kAccount); }), notOwned());
        EXPECT_EQ(testing::fileTree(home.path()), before);
        EXPECT_EQ(launchd.loaded, c.loaded);
        EXPECT_TRUE(launchd.events.empty()) << launchd.events.front();
    }
}

TEST_F(KimiJob, WithoutAnInstallableExecutableInstallFailsFirstAndChangesNothing) {
    // Even a foreign job is not looked at.
    launchd.loaded = std::vector<std::string>{"/usr/local/bin/node", "cli.js"};
    launchd.loadedLabel = "ai.lumorra.kimi-bridge";
    const std::optional<std::string> executables[] = {std::nullopt, "Lumorra.app/Contents/MacOS/Lumorra",
                                                      "/private/var/folders/x/AppTranslocation/1/Lumorra.app/Lumorra",
                                                      "/Volumes/Lumorra/Lumorra.app/Contents/MacOS/Lumorra"};
    for (const auto& executable : executables) {
        SCOPED_TRACE(executable.value_or("(none)"));
        EXPECT_EQ(errorOf([&] { agent(AgentEngine::kimi, true, executable).install("relay-token", kDevice, kAccount); }),
                  failure(Failure::Case::runtimeMissing));
    }
    EXPECT_TRUE(testing::fileTree(home.path()).empty());
    EXPECT_TRUE(launchd.events.empty());
}

TEST_F(KimiJob, AnOversizedListOrALinkAtItsPathFailsInstallBeforeAnyChange) {
    auto job = agent();
    const std::string list = ownedList(job);
    const std::function<void()> setups[] = {
        [&] { writeText(job.plistPath(), list + std::string(65'537 - list.size(), ' ')); },
        [&] {
            writeText(home.path() / "elsewhere.plist", list);
            fs::create_directories(job.plistPath().parent_path());
            fs::create_symlink(home.path() / "elsewhere.plist", job.plistPath());
        },
    };
    for (const auto& setup : setups) {
        fs::remove_all(home.path() / "Library");
        setup();
        const auto before = testing::fileTree(home.path());
        EXPECT_EQ(errorOf([&] { job.install("relay-token", kDevice, kAccount); }),
                  secretError(BridgeCredentialSecretError::Case::invalidFile));
        EXPECT_EQ(testing::fileTree(home.path()), before);
        EXPECT_EQ(stored(), std::nullopt);
        EXPECT_TRUE(launchd.events.empty());
    }
}

TEST_F(KimiJob, AnInvalidTokenRollsBackAndStartsTheJobThatWasRunning) {
    auto job = agent();
    job.install("relay-token", kDevice, kAccount);
    const auto before = testing::fileTree(home.path());
    const auto credential = stored();
    for (const std::string& token : {std::string(), std::string("line\nbreak"), std::string(8'193, 'a')}) {
        launchd.events.clear();
        EXPECT_EQ(errorOf([&] { job.install(token, kDevice, kAccount); }),
                  secretError(BridgeCredentialSecretError::Case::invalidStoredValue));
        EXPECT_EQ(testing::fileTree(home.path()), before);
        EXPECT_EQ(stored(), credential);
        EXPECT_EQ(launchd.loaded, owned());
        EXPECT_EQ(launchd.events, (std::vector<std::string>{"bootout " + job.target(),
                                                            "bootstrap " + job.plistPath().string()}));
    }
}

TEST_F(KimiJob, AnInstallWhoseRollbackFailsHandsBackTheSnapshotForALaterRollback) {
    auto job = agent();
    job.install("relay-token", kDevice, kAccount);
    const auto installed = testing::fileTree(home.path());
    const auto credential = stored();
    const auto configBytes = lumorra::testing::contentOf(job.configPath()).value();
    const auto listBytes = lumorra::testing::contentOf(job.plistPath()).value();

    launchd.bootstrapStatus = 5;
    std::optional<BridgeLaunchAgentOperations::Snapshot> held;
    try {
        job.install("relay-token-2", kDevice, "Account-2");
        ADD_FAILURE() << "installed";
    } catch (const BridgeLaunchAgentOperations::RecoveryRequired& recovery) {
        held = recovery.snapshot();
    }
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->wasRunning);
    EXPECT_EQ(held->credential, credential);
    EXPECT_EQ(held->files, (std::map<fs::path, std::vector<std::uint8_t>>{{job.configPath(), configBytes},
                                                                           {job.plistPath(), listBytes}}));

    launchd.bootstrapStatus = 0;
    job.rollback(*held);
    EXPECT_EQ(testing::fileTree(home.path()), installed);
    EXPECT_EQ(stored(), credential);
    EXPECT_EQ(launchd.loaded, owned());

    // Over a job that was not running the rollback needs no bootstrap, so the failed step is reported.
    launchd.loaded.reset();
    launchd.bootstrapStatus = 5;
    EXPECT_EQ(errorOf([&] { job.install("relay-token-2", kDevice, kAccount); }),
              failure(Failure::Case::backgroundNotAllowed));
    EXPECT_EQ(testing::fileTree(home.path()), installed);
    EXPECT_EQ(launchd.loaded, std::nullopt);
}

TEST_F(KimiJob, SuspendAndResumeFollowTheOwnerAccountAndAnInstallEndsASuspension) {
    auto job = agent();
    job.install("relay-token", kDevice, kAccount);
    const std::string list = readText(job.plistPath());
    const auto installed = testing::fileTree(home.path());

    EXPECT_FALSE(job.suspend("Account-2"));
    EXPECT_FALSE(job.resume(kAccount));  // not signed out
    EXPECT_EQ(testing::fileTree(home.path()), installed);
    EXPECT_EQ(launchd.loaded, owned());

    ASSERT_TRUE(job.suspend(" account-1\n"));
    EXPECT_EQ(readText(job.signedOutMarkerPath()), " account-1\n\n");
    EXPECT_FALSE(fs::exists(job.plistPath()));
    EXPECT_EQ(readText(job.parkedPlistPath()), list);
    EXPECT_EQ(launchd.loaded, std::nullopt);
    EXPECT_TRUE(stored());

    EXPECT_FALSE(job.resume("Account-2"));
    ASSERT_TRUE(job.resume("ACCOUNT-1"));
    EXPECT_EQ(testing::fileTree(home.path()), installed);
    EXPECT_EQ(launchd.loaded, owned());

    // Installing over a suspension clears it and starts the new list.
    ASSERT_TRUE(job.suspend(kAccount));
    writeText(job.disconnectedMarkerPath(), "disconnected\n");
    job.install("relay-token", kDevice, kAccount);
    EXPECT_EQ(testing::fileTree(home.path()), installed);
    EXPECT_EQ(launchd.loaded, owned());
}

TEST_F(KimiJob, ResumeStartsTheListInPlaceAndLeavesAParkedOneBesideIt) {
    auto job = agent();
    job.install("relay-token", kDevice, kAccount);
    launchd.loaded.reset();
    writeText(job.signedOutMarkerPath(), kAccount + "\n");
    ASSERT_TRUE(job.resume(kAccount));
    EXPECT_EQ(launchd.loaded, owned());
    EXPECT_FALSE(fs::exists(job.signedOutMarkerPath()));

    launchd.loaded.reset();
    writeText(job.signedOutMarkerPath(), kAccount);
    fs::copy_file(job.plistPath(), job.parkedPlistPath());
    ASSERT_TRUE(job.resume(kAccount));
    EXPECT_TRUE(fs::exists(job.parkedPlistPath()));
    EXPECT_EQ(launchd.loaded, owned());

    // A refused bootstrap keeps the marker.
    launchd.loaded.reset();
    launchd.bootstrapStatus = 5;
    writeText(job.signedOutMarkerPath(), kAccount);
    EXPECT_EQ(errorOf([&] { job.resume(kAccount); }), failure(Failure::Case::backgroundNotAllowed));
    EXPECT_TRUE(fs::exists(job.signedOutMarkerPath()));
}

TEST_F(KimiJob, WithoutAnAccountNoSuspendOrResumeApplies) {
    auto job = agent();
    job.install("relay-token", kDevice, std::nullopt);
    EXPECT_FALSE(configOf(job).contains("accountIdentifier"));
    writeText(job.signedOutMarkerPath(), kAccount + "\n");
    const auto before = testing::fileTree(home.path());
    for (const std::string& account : {kAccount, std::string(), std::string(" ")}) {
        EXPECT_FALSE(job.suspend(account));
        EXPECT_FALSE(job.resume(account));
    }
    EXPECT_EQ(testing::fileTree(home.path()), before);
    EXPECT_EQ(launchd.loaded, owned());
}

TEST_F(KimiJob, KimiWithoutAdmissionIsHeldWhileTheOtherEnginesIgnoreTheSwitch) {
    auto job = agent();
    job.install("relay-token", kDevice, kAccount);
    ASSERT_TRUE(job.suspend(kAccount));
    auto held = agent(AgentEngine::kimi, false);
    EXPECT_EQ(errorOf([&] { held.install("relay-token", kDevice, kAccount); }), "ReleaseHeld");
    EXPECT_EQ(errorOf([&] { held.restart(); }), "ReleaseHeld");
    EXPECT_FALSE(held.resume(kAccount));
    EXPECT_EQ(launchd.loaded, std::nullopt);

    auto opencode = agent(AgentEngine::opencode, false);
    opencode.install("relay-token", kDevice, kAccount);
    EXPECT_NO_THROW(opencode.restart());
    EXPECT_EQ(launchd.loaded, owned("opencode-bridge"));
}

TEST_F(KimiJob, DisconnectForgetsTheCredentialAndKeepsTheConfigurationForTheIdentity) {
    auto job = agent();
    job.install("relay-token", kDevice, kAccount);
    json config = configOf(job);
    json withToken = config;
    withToken["token"] = "relay-token";
    writeText(job.configPath(), withToken.dump());
    writeText(job.signedOutMarkerPath(), kAccount);
    writeText(job.parkedPlistPath(), ownedList(job));

    job.disconnect();
    EXPECT_EQ(readText(job.disconnectedMarkerPath()), "disconnected\n");
    EXPECT_EQ(launchd.loaded, std::nullopt);
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(configOf(job), config);
    for (const fs::path& gone : {job.plistPath(), job.parkedPlistPath(), job.signedOutMarkerPath()})
        EXPECT_FALSE(fs::exists(gone)) << gone;

    // A later install for the same account and device keeps the identity.
    job.install("relay-token-2", kDevice, kAccount);
    EXPECT_EQ(configOf(job)["bridgeId"], config["bridgeId"]);
    EXPECT_FALSE(fs::exists(job.disconnectedMarkerPath()));
}

TEST_F(KimiJob, ABootoutGoesOnUnlessTheJobStaysLoaded) {
    struct Case {
        const char* name;
        bool loaded;
        std::int32_t bootoutStatus;
        std::string expected;
    };
    const Case cases[] = {
        {"not loaded, the bootout fails", false, 0, "no error"},
        {"still loaded after a failed bootout", true, 9, failure(Failure::Case::restartNotConfirmed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = agent();
        job.install("relay-token", kDevice, kAccount);
        if (!c.loaded) launchd.loaded.reset();
        launchd.bootoutStatus = c.bootoutStatus;
        EXPECT_EQ(errorOf([&] { job.suspend(kAccount); }), c.expected);
        launchd.bootoutStatus = 0;
        EXPECT_EQ(readText(job.signedOutMarkerPath()), kAccount + "\n");
        EXPECT_EQ(fs::exists(job.parkedPlistPath()), !c.loaded);
        fs::remove(job.parkedPlistPath());
        job.install("relay-token", kDevice, kAccount);
        if (!c.loaded) launchd.loaded.reset();
        launchd.bootoutStatus = c.bootoutStatus;
        EXPECT_EQ(errorOf([&] { job.disconnect(); }), c.expected);
        launchd.bootoutStatus = 0;
        EXPECT_EQ(readText(job.disconnectedMarkerPath()), "disconnected\n");
        EXPECT_EQ(stored().has_value(), c.loaded);
        launchd.loaded.reset();
    }

    // launchctl that cannot run fails both.
    auto job = agent();
    job.install("relay-token", kDevice, kAccount);
    launchd.unavailable = true;
    EXPECT_NE(errorOf([&] { job.suspend(kAccount); }), "no error");
    EXPECT_TRUE(fs::exists(job.plistPath()));
    EXPECT_NE(errorOf([&] { job.disconnect(); }), "no error");
    EXPECT_TRUE(stored());
}

TEST_F(KimiJob, RestartReloadsTheListAndNeedsOne) {
    auto job = agent();
    EXPECT_EQ(errorOf([&] { job.restart(); }), failure(Failure::Case::runtimeMissing));
    job.install("relay-token", kDevice, kAccount);
    launchd.events.clear();
    job.restart();
    EXPECT_EQ(launchd.events,
              (std::vector<std::string>{"bootout " + job.target(), "bootstrap " + job.plistPath().string()}));
    EXPECT_EQ(launchd.loaded, owned());
    launchd.bootstrapStatus = 78;
    EXPECT_EQ(errorOf([&] { job.restart(); }), failure(Failure::Case::backgroundNotAllowed));
}

TEST(KimiBridgeLaunchAgent, OnlyTheEnginesWithAJobOfTheirOwnHaveOne) {
    for (const AgentEngine engine : {AgentEngine::claude, AgentEngine::codex, AgentEngine::cursor, AgentEngine::grok,
                                     AgentEngine::qvt}) {
        KimiBridgeLaunchAgent::Record record;
        record.engine = engine;
        EXPECT_THROW(KimiBridgeLaunchAgent{record}, std::invalid_argument) << rawValue(engine);
    }
}

}  // namespace
}  // namespace lumorra::mackit
