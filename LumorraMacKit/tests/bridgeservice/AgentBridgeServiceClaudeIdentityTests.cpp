#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/engines/BridgeCredentialEngine.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"

#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include "support/QuietManagerOptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using ClaudeIdentity = AgentBridgeServiceManager::ClaudeIdentity;

std::string textOf(const fs::path& path) {
    const auto bytes = lumorra::testing::contentOf(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(none)");
}

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

class ClaudeIdentityFile : public ::testing::Test {
protected:
    ClaudeIdentityFile() {
        auto options = testing::quietManagerOptions(
            AgentBridgeServiceLayout{home.path(), home.path() / "Library/Application Support", home.path() / "Runtime"},
            credentials);
        options.clock = &clock;
        manager = std::make_unique<AgentBridgeServiceManager>(std::move(options));
    }

    lumorra::testing::TemporaryHome home;
    lumorra::testing::MemoryKeychain keychain;
    lumorra::testing::ManualClock clock;
    std::shared_ptr<BridgeCredentialSecrets> credentials = std::make_shared<BridgeCredentialSecrets>(
        home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path(), true, keychain),
        [](const BridgeCredentialEngine&) { return false; },
        [] { return std::optional("computer-" + std::string(64, 'a')); });
    std::unique_ptr<AgentBridgeServiceManager> manager;
    fs::path file = home.path() / ".lumorra/cc-identity.json";
    BridgeCredentialEngine claude = credentialEngine(AgentEngine::claude);
};

TEST_F(ClaudeIdentityFile, TheLiveFormHoldsTheBridgeAndAGivenTokenOwnerOnly) {
    EXPECT_EQ(manager->claudeIdentityFile(), file);
    manager->writeClaudeIdentity("bridge-1", "tok/1");
    EXPECT_EQ(textOf(file), "{\n  \"bridgeId\": \"bridge-1\",\n  \"token\": \"tok\\/1\"\n}\n");
    EXPECT_EQ(lumorra::testing::modeOf(file), 0600u);
    EXPECT_EQ(lumorra::testing::modeOf(file.parent_path()), 0700u);
    manager->writeClaudeIdentity("bridge-2", std::nullopt);
    EXPECT_EQ(textOf(file), "{\n  \"bridgeId\": \"bridge-2\"\n}\n");
}

TEST_F(ClaudeIdentityFile, TheTombstoneDeletesTheStoredCredentialAndRecordsWhenInUTC) {
    credentials->write({"token-1", "bridge-1"}, claude);
    credentials->write({"token-2", "bridge-2"}, credentialEngine(AgentEngine::codex));
    manager->writeClaudeIdentity("bridge-1", "token-1");
    clock.setWall(std::chrono::sys_days(std::chrono::year(2026) / 12 / 19) + std::chrono::hours(7) +
                  std::chrono::minutes(30) + std::chrono::milliseconds(5'250));

    manager->tombstoneClaudeIdentity();
    EXPECT_EQ(textOf(file), "{\n  \"bridgeId\": \"\",\n  \"clearedAt\": \"2026-12-19T07:30:05Z\"\n}\n");
    EXPECT_EQ(lumorra::testing::modeOf(file), 0600u);
    EXPECT_EQ(credentials->read(claude), std::nullopt);
    EXPECT_EQ(credentials->read(credentialEngine(AgentEngine::codex)), (BridgeCredential{"token-2", "bridge-2"}));
    EXPECT_EQ(ClaudeIdentity::decoded(bytesOf(textOf(file))), (ClaudeIdentity{"2026-12-19T07:30:05Z"}));
    // Again, with nothing stored, it still succeeds.
    EXPECT_NO_THROW(manager->tombstoneClaudeIdentity());

    // A store that refuses the delete leaves the file as it was.
    manager->writeClaudeIdentity("bridge-3", std::nullopt);
    keychain.failNext(lumorra::testing::KeychainOperation::remove, -25308);
    EXPECT_THROW(manager->tombstoneClaudeIdentity(), BridgeCredentialSecretError);
    EXPECT_EQ(textOf(file), "{\n  \"bridgeId\": \"bridge-3\"\n}\n");
}

TEST(ClaudeIdentityRecord, OnlyATextClearedAtCountsAndOtherKeysAreIgnored) {
    EXPECT_EQ(ClaudeIdentity::decoded(bytesOf(R"({"bridgeId":"b","clearedAt":"x","more":[1]})")), (ClaudeIdentity{"x"}));
    EXPECT_EQ(ClaudeIdentity::decoded(bytesOf(R"({"bridgeId":"b","token":"t"})")), ClaudeIdentity{});
    EXPECT_EQ(ClaudeIdentity::decoded(bytesOf(R"({"clearedAt":null})")), ClaudeIdentity{});
    // Present but empty still counts as cleared.
    EXPECT_EQ(ClaudeIdentity::decoded(bytesOf(R"({"clearedAt":""})")), (ClaudeIdentity{""}));
    for (const char* text : {R"({"clearedAt":0})", R"({"clearedAt":{}})", "[]", "\"x\"", "", "{"}) {
        EXPECT_EQ(ClaudeIdentity::decoded(bytesOf(text)), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace lumorra::mackit
