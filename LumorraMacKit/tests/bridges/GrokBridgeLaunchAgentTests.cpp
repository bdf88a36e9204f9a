#include "LumorraMacKit/bridges/GrokBridgeLaunchAgent.h"

#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraMacKit/secrets/BridgeCredentialSecrets.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"
#include "LumorraPlatform/testing/system/RecordingSystemLog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>

namespace lumorra::mackit {
namespace {

const std::string kRuntime = "/Applications/Lumorra.app/Contents/Resources/AgentBridgeRuntime";

std::string payloadOf(const std::string& json) {
    return core::base64UrlEncode(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// An older wrapper: the two fixed lines, `middle` (whole lines with their line feeds), and the core for `root`.
std::string olderWrapper(const std::string& middle, const std::string& root = kRuntime) {
    return "#!/bin/sh\nunset GROK_AGENT\n" + middle + "NODE='" + root + "/bin/node'\nCLI='" + root +
           "/cc-bridge/dist/cli.js'\nexport PATH='" + root +
           "/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin'\nexec \"$NODE\" \"$CLI\" grok-start\n";
}

namespace fs = std::filesystem;

// The launch agent on a temporary home, with launchctl and its print as doubles.
class GrokJob : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    lumorra::testing::MemoryKeychain keychain;
    std::shared_ptr<BridgeCredentialSecrets> credentials = std::make_shared<BridgeCredentialSecrets>(
        home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path(), false, keychain),
        [](const BridgeCredentialEngine&) { return false; }, [] { return std::optional<std::string>(kDevice); });
    std::shared_ptr<lumorra::testing::RecordingSystemLog> log = std::make_shared<lumorra::testing::RecordingSystemLog>();
    std::vector<std::string> events;  // launchctl verbs and the storage-key step, in order
    std::int32_t bootstrapStatus = 0;
    // What launchd prints of the job; `afterBootstrap` once a bootstrap has run.
    std::optional<std::string> printed;
    std::optional<std::string> afterBootstrap;
    const std::string runtime = (home.path() / "Lumorra.app/Contents/Resources/AgentBridgeRuntime").string();
    lumorra::testing::FaultInjectingFileSystem* files = nullptr;  // the system's when none

    static inline const std::string kDevice = "computer-" + std::string(64, 'a');
    static inline const std::string kExecutable = "/Applications/Lumorra.app/Contents/MacOS/Lumorra";

    void SetUp() override { GrokBridgeLaunchAgent::resetTransientSkipLogged(); }

    GrokBridgeLaunchAgent agent(std::optional<std::string> executable = std::nullopt) {
        GrokBridgeLaunchAgent::Record record;
        record.homeDirectory = home.path();
        record.execAgentExecutable = std::move(executable);
        record.bundledRuntime = std::filesystem::path(runtime);
        record.credentials = credentials;
        record.launchctl = [this](const std::vector<std::string>& arguments) {
            events.push_back(arguments.front() + " " + arguments.at(1));
            if (arguments.front() != "bootstrap") return 0;
            EXPECT_EQ(arguments.at(2), agent().plistPath().string());
            if (afterBootstrap) printed = afterBootstrap;
            return bootstrapStatus;
        };
        record.launchctlPrint = [this](const std::string& label) {
            EXPECT_EQ(label, "ai.lumorra.grok-bridge");
            return printed;
        };
        record.uid = 501;
        record.ensureE2EStorageKey = [this] { events.push_back("ensure key"); };
        record.log = log;
        record.files = files;
        return GrokBridgeLaunchAgent(std::move(record));
    }

    static std::string loaded(const std::vector<std::string>& arguments) {
        std::string text = "gui/501/ai.lumorra.grok-bridge = {\n\targuments = {\n";
        for (const std::string& argument : arguments) text += "\t\t" + argument + "\n";
        return text + "\t}\n\tprogram = " + arguments.front() + "\n}\n";
    }
    std::string wrapper() const { return (home.path() / ".lumorra/bin/grok-bridge").string(); }
    static std::string tokenOf(const std::string& account) {
        return "lpt." + payloadOf(R"({"uid":")" + account + R"(","targetDeviceId":")" + kDevice + R"("})") + ".s";
    }
    void storeCredential(const std::string& account) {
        credentials->write(BridgeCredential{tokenOf(account), ""}, BridgeCredentialEngine::grok());
    }
    static void put(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string text(const fs::path& path) {
        const auto bytes = lumorra::testing::contentOf(path);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(none)");
    }
    fs::path config() const { return home.path() / ".lumorra/grok-bridge.json"; }
    // The wrapper form installed and loaded.
    GrokBridgeLaunchAgent installedWrapperForm() {
        auto job = agent();
        job.install();
        printed = loaded({"/bin/sh", wrapper()});
        events.clear();
        return job;
    }
};

std::optional<GrokBridgeLaunchAgentOperations::Failure> failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const GrokBridgeLaunchAgentOperations::Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

TEST(GrokBridgeLaunchAgent, ThePropertyListEscapesAmpersandsFirst) {
    const std::string body = GrokBridgeLaunchAgent::plistBody({"a&lt;b", "<x>"}, "/o&", "/e>");
    EXPECT_NE(body.find("<array><string>a&amp;lt;b</string><string>&lt;x&gt;</string></array>\n"), std::string::npos);
    EXPECT_NE(body.find("<string>/o&amp;</string>"), std::string::npos);
    EXPECT_NE(body.find("<string>/e&gt;</string>"), std::string::npos);
}

TEST_F(GrokJob, TheWrapperFormInstallsEvenWhenLaunchdRefusesTheBootstrap) {
    auto job = agent();
    put(job.signedOutMarkerPath(), "account-1\n");
    put(job.parkedPlistPath(), "old");
    bootstrapStatus = 5;
    job.install();

    EXPECT_EQ(text(wrapper()), GrokBridgeWrapper::script(fs::path(runtime)));
    EXPECT_EQ(lumorra::testing::modeOf(wrapper()), 0755u);
    std::string golden = text(LUMORRA_GROK_PLIST_GOLDEN);
    for (std::size_t at; (at = golden.find("@HOME@")) != std::string::npos;) golden.replace(at, 6, home.path().string());
    EXPECT_EQ(text(job.plistPath()), golden);
    EXPECT_FALSE(fs::exists(job.signedOutMarkerPath()));
    EXPECT_FALSE(fs::exists(job.parkedPlistPath()));
    EXPECT_EQ(events, (std::vector<std::string>{"bootout gui/501/ai.lumorra.grok-bridge", "bootstrap gui/501"}));
}

TEST_F(GrokJob, TheExecAgentFormReplacesTheWrapperOnceLaunchdRunsIt) {
    auto wrapped = installedWrapperForm();
    storeCredential("account-1");
    put(config(), R"({"token":"file-token","accountIdentifier":"account-1"})");
    afterBootstrap = loaded({kExecutable, "--exec-agent", "grok-bridge"});
    agent(kExecutable).install();

    EXPECT_NE(text(wrapped.plistPath()).find("<array><string>" + kExecutable +
                                             "</string><string>--exec-agent</string><string>grok-bridge</string></array>"),
              std::string::npos);
    EXPECT_EQ(events, (std::vector<std::string>{"ensure key", "bootout gui/501/ai.lumorra.grok-bridge", "bootstrap gui/501"}));
    EXPECT_FALSE(fs::exists(wrapper()));
    EXPECT_EQ(nlohmann::json::parse(text(config())), (nlohmann::json{{"accountIdentifier", "account-1"}}));
}

TEST_F(GrokJob, ABootstrapLaunchdShowsInAnotherFormLeavesTheWrapperAndFileToken) {
    installedWrapperForm();
    storeCredential("account-1");
    put(config(), R"({"token":"file-token"})");
    agent(kExecutable).install();
    EXPECT_TRUE(fs::exists(wrapper()));
    EXPECT_EQ(nlohmann::json::parse(text(config())).value("token", ""), "file-token");
}

TEST_F(GrokJob, TheExecAgentFormNeedsAnInstallableExecutableAndAStoredCredential) {
    const auto job = agent();
    for (const std::string& executable :
         {std::string("/Volumes/Lumorra/Lumorra.app/Contents/MacOS/Lumorra"), std::string("Lumorra"),
          std::string("/private/var/folders/x/AppTranslocation/y/Lumorra.app/Contents/MacOS/Lumorra")}) {
        SCOPED_TRACE(executable);
        put(job.signedOutMarkerPath(), "account-1\n");
        put(job.parkedPlistPath(), "old");
        EXPECT_EQ(failureOf([&] { agent(executable).install(); }),
                  GrokBridgeLaunchAgentOperations::Failure(GrokBridgeLaunchAgentOperations::Failure::Case::executableNotInstallable));
        EXPECT_FALSE(fs::exists(job.signedOutMarkerPath()));
        EXPECT_FALSE(fs::exists(job.parkedPlistPath()));
    }
    try {
        agent(kExecutable).install();
        ADD_FAILURE() << "installed without a credential";
    } catch (const BridgeCredentialSecretError& error) {
        EXPECT_EQ(error.which(), BridgeCredentialSecretError::Case::credentialMissing);
    }
    EXPECT_FALSE(fs::exists(job.plistPath()));
    EXPECT_FALSE(fs::exists(wrapper()));
    EXPECT_TRUE(events.empty());
}

TEST_F(GrokJob, ARefusedBootstrapFailsTheRelaunchResumeAndRestart) {
    using Failure = GrokBridgeLaunchAgentOperations::Failure;
    storeCredential("account-1");
    auto wrapped = installedWrapperForm();
    ASSERT_TRUE(wrapped.suspend("account-1"));
    bootstrapStatus = 5;
    EXPECT_EQ(failureOf([&] { wrapped.resume("account-1"); }), Failure::bootstrapFailed(5));
    EXPECT_EQ(failureOf([&] { wrapped.restart(); }), Failure::bootstrapFailed(5));
    EXPECT_EQ(failureOf([&] { agent(kExecutable).restart(); }), Failure::bootstrapFailed(5));
    EXPECT_EQ(failureOf([&] { agent(kExecutable).install(); }), Failure::bootstrapFailed(5));
    EXPECT_EQ(Failure::bootstrapFailed(5).description(), "bootstrapFailed(5)");
}

TEST_F(GrokJob, RestartReloadsTheWrapperFormWithoutAKickstartAndNeedsAJobFile) {
    using Failure = GrokBridgeLaunchAgentOperations::Failure;
    EXPECT_EQ(failureOf([&] { agent().restart(); }), Failure(Failure::Case::plistMissing));
    EXPECT_EQ(failureOf([&] { agent(kExecutable).restart(); }), Failure(Failure::Case::plistMissing));
    EXPECT_TRUE(events.empty());
    auto job = installedWrapperForm();
    job.restart();
    EXPECT_EQ(events, (std::vector<std::string>{"bootout gui/501/ai.lumorra.grok-bridge", "bootstrap gui/501"}));
}

TEST_F(GrokJob, SignOutParksTheJobOfItsOwnerOnly) {
    // No job file: nothing to suspend.
    EXPECT_FALSE(agent().suspend("account-1"));
    auto job = installedWrapperForm();
    const std::string list = text(job.plistPath());
    // The owner is the configuration's account, else the stored token's.
    storeCredential("account-1");
    EXPECT_EQ(job.ownerAccount(), "account-1");
    put(config(), R"({"accountIdentifier":"Account-2"})");
    EXPECT_EQ(job.ownerAccount(), "Account-2");
    EXPECT_FALSE(job.suspend("account-1"));
    EXPECT_EQ(text(job.plistPath()), list);
    EXPECT_FALSE(fs::exists(job.signedOutMarkerPath()));
    EXPECT_TRUE(events.empty());

    EXPECT_TRUE(job.suspend("account-2"));
    EXPECT_EQ(text(job.signedOutMarkerPath()), "account-2\n");
    EXPECT_FALSE(fs::exists(job.plistPath()));
    EXPECT_EQ(text(job.parkedPlistPath()), list);
    EXPECT_EQ(events, (std::vector<std::string>{"bootout gui/501/ai.lumorra.grok-bridge"}));
}

// The wrapper and the job file, a parked job and its return, with every folder made on their way, are on disk
// before the calls answer.
TEST_F(GrokJob, AnInstallAndAParkedJobAreFlushedIntoTheirFolders) {
    lumorra::testing::FaultInjectingFileSystem recording;
    files = &recording;
    auto job = agent();
    job.install();
    const std::string list = "Library/LaunchAgents/ai.lumorra.grok-bridge.plist";
    EXPECT_EQ(lumorra::testing::changeTrace(recording.effects(), home.path()),
              (std::vector<std::string>{"mkdir .lumorra", "mkdir .lumorra/bin", "rename .lumorra/bin/grok-bridge",
                                        "mkdir Library", "mkdir Library/LaunchAgents", "rename " + list}));
    EXPECT_EQ(lumorra::testing::unflushedChanges(recording.effects()), std::vector<std::string>{});

    put(config(), R"({"accountIdentifier":"account-1"})");
    ASSERT_TRUE(job.suspend("account-1"));
    ASSERT_TRUE(job.resume("account-1"));
    std::vector<std::string> changes = lumorra::testing::changeTrace(recording.effects(), home.path());
    changes.erase(changes.begin(), changes.begin() + 6);
    EXPECT_EQ(changes, (std::vector<std::string>{"rename " + list + ".lumorra-signed-out", "rename " + list,
                                                 "unlink .lumorra/grok-signed-out"}));
    EXPECT_EQ(lumorra::testing::unflushedChanges(recording.effects()), std::vector<std::string>{});
}

TEST_F(GrokJob, SignInResumesForTheMarkersAccountOnly) {
    auto job = installedWrapperForm();
    put(config(), R"({"accountIdentifier":"account-1"})");
    ASSERT_TRUE(job.suspend("account-1"));
    const std::string parked = text(job.parkedPlistPath());
    events.clear();
    EXPECT_FALSE(job.resume("account-2"));
    put(job.signedOutMarkerPath(), "\n");
    EXPECT_FALSE(job.resume(""));
    EXPECT_TRUE(events.empty());

    put(job.signedOutMarkerPath(), "  ACCOUNT-1 \r\n");
    EXPECT_TRUE(job.resume("account-1"));
    EXPECT_EQ(text(job.plistPath()), parked);
    EXPECT_FALSE(fs::exists(job.parkedPlistPath()));
    EXPECT_FALSE(fs::exists(job.signedOutMarkerPath()));
    EXPECT_EQ(events, (std::vector<std::string>{"bootstrap gui/501"}));

    // Both lists there: the job's own is kept, the parked one left alone.
    put(job.signedOutMarkerPath(), "account-1\n");
    put(job.parkedPlistPath(), "parked");
    EXPECT_TRUE(job.resume("account-1"));
    EXPECT_EQ(text(job.plistPath()), parked);
    EXPECT_EQ(text(job.parkedPlistPath()), "parked");
    // Marker but neither list.
    fs::remove(job.plistPath());
    fs::remove(job.parkedPlistPath());
    put(job.signedOutMarkerPath(), "account-1\n");
    EXPECT_EQ(failureOf([&] { job.resume("account-1"); }),
              GrokBridgeLaunchAgentOperations::Failure(GrokBridgeLaunchAgentOperations::Failure::Case::plistMissing));
}

TEST_F(GrokJob, DisconnectRemovesTheCredentialAndLeavesTheFiles) {
    auto job = installedWrapperForm();
    storeCredential("account-1");
    put(config(), R"({"token":"file-token","accountIdentifier":"account-1"})");
    job.disconnect();
    EXPECT_TRUE(fs::exists(job.plistPath()));
    EXPECT_TRUE(fs::exists(wrapper()));
    EXPECT_EQ(credentials->read(BridgeCredentialEngine::grok()), std::nullopt);
    EXPECT_EQ(nlohmann::json::parse(text(config())), (nlohmann::json{{"accountIdentifier", "account-1"}}));
    EXPECT_EQ(events, (std::vector<std::string>{"bootout gui/501/ai.lumorra.grok-bridge"}));
}

TEST_F(GrokJob, OnlyALoadedWrapperCountsWhenLoadedOnly) {
    auto job = installedWrapperForm();
    put(config(), R"({"accountIdentifier":"account-1"})");
    printed.reset();
    EXPECT_EQ(job.wrapperOwnership(true), GrokWrapperOwnership::notAppWrapper());
    EXPECT_EQ(job.appWrapperOwnership(true), std::nullopt);
    EXPECT_EQ(job.wrapperOwnership(false), GrokWrapperOwnership::appWrapper(std::nullopt));
    EXPECT_EQ(job.appWrapperOwnership(false), (GrokBridgeLaunchAgentOperations::AppWrapper{"account-1"}));
    printed = loaded({"/bin/sh", wrapper(), "extra"});
    EXPECT_EQ(job.wrapperOwnership(false), GrokWrapperOwnership::notAppWrapper());
}

TEST_F(GrokJob, AnOlderWrappersProxyMovesIntoTheDedicatedSetting) {
    const std::string appRuntime = "/Applications/Lumorra.app/Contents/Resources/AgentBridgeRuntime";
    put(wrapper(), olderWrapper("export HTTPS_PROXY=http://127.0.0.1:8080\n", appRuntime));
    printed = loaded({"/bin/sh", wrapper()});
    afterBootstrap = loaded({kExecutable, "--exec-agent", "grok-bridge"});
    // Nothing stored yet: the configuration's token is imported.
    put(config(), R"({"token":")" + tokenOf("account-1") + R"("})");
    EXPECT_TRUE(agent(kExecutable).relaunchIfLegacy(true));

    EXPECT_EQ(credentials->read(BridgeCredentialEngine::grok())->token, tokenOf("account-1"));
    const nlohmann::json written = nlohmann::json::parse(text(config()));
    EXPECT_EQ(written["egressProxy"]["url"], "http://127.0.0.1:8080");
    EXPECT_FALSE(written.contains("token"));
    EXPECT_FALSE(fs::exists(wrapper()));
}

TEST_F(GrokJob, AnotherCopysExecAgentFormMovesWithoutImportOrProxy) {
    printed = loaded({"/Users/ann/Downloads/Lumorra.app/Contents/MacOS/Lumorra", "--exec-agent", "grok-bridge"});
    put(config(), R"({"token":")" + tokenOf("account-2") + R"("})");
    // Not connected and nothing stored: left alone.
    EXPECT_FALSE(agent(kExecutable).relaunchIfLegacy(false));
    EXPECT_TRUE(events.empty());
    storeCredential("account-1");
    afterBootstrap = loaded({kExecutable, "--exec-agent", "grok-bridge"});
    EXPECT_TRUE(agent(kExecutable).relaunchIfLegacy(false));
    EXPECT_EQ(credentials->read(BridgeCredentialEngine::grok())->token, tokenOf("account-1"));
    EXPECT_FALSE(nlohmann::json::parse(text(config())).contains("egressProxy"));
    // This copy's own form is no longer legacy.
    events.clear();
    EXPECT_FALSE(agent(kExecutable).relaunchIfLegacy(true));
    EXPECT_FALSE(agent().relaunchIfLegacy(true));
    EXPECT_TRUE(events.empty());
}

TEST_F(GrokJob, ATranslocatedAppSkipsTheMoveAndSaysSoOnce) {
    installedWrapperForm();
    storeCredential("account-1");
    const std::string translocated = "/private/var/folders/x/AppTranslocation/y/Lumorra.app/Contents/MacOS/Lumorra";
    for (int call = 0; call < 3; ++call) EXPECT_FALSE(agent(translocated).relaunchIfLegacy(true));
    EXPECT_EQ(log->entries(), (std::vector<lumorra::testing::RecordingSystemLog::Entry>{
                                  {platform::SystemLog::Level::info, "agent-bridge",
                                   std::string(GrokBridgeLaunchAgent::transientSkipMessage)}}));
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace lumorra::mackit
