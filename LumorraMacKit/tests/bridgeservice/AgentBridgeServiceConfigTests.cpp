#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/engines/BridgeCredentialEngine.h"
#include "LumorraMacKit/bridges/UnbuiltBridgeOwners.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"
#include "LumorraMacKit/origin/LumorraOriginPolicy.h"

#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include "support/BridgeTokens.h"
#include "support/QuietManagerOptions.h"
#include "support/ServiceErrorCase.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Case = AgentBridgeServiceError::Case;
using testing::caseThrownBy;
using testing::writeText;
using lumorra::testing::modeOf;

const std::string kThisComputer = "computer-" + std::string(64, 'a');
const std::string kOtherComputer = "computer-" + std::string(64, 'b');

using testing::bridgeToken;

const std::string kToken = bridgeToken({{"uid", "user-1"}});
const std::string kOtherToken = bridgeToken({{"uid", "user-1"}, {"jti", "2"}});

bool isFreshBridgeId(const std::string& id) { return std::regex_match(id, std::regex("[0-9a-f]{32}")); }

std::string textOf(const fs::path& path) {
    const auto bytes = lumorra::testing::contentOf(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(none)");
}

class BridgeConfig : public ::testing::Test {
protected:
    std::unique_ptr<AgentBridgeServiceManager> manager(core::FileSystem* fileSystem = nullptr) {
        return std::make_unique<AgentBridgeServiceManager>(testing::quietManagerOptions(layout, credentials, fileSystem));
    }
    fs::path config(AgentEngine engine) const { return layout.config(engine); }
    nlohmann::json configOf(AgentEngine engine) const { return nlohmann::json::parse(textOf(config(engine))); }
    void putConfig(AgentEngine engine, const nlohmann::json& value) { writeText(config(engine), value.dump()); }
    void store(AgentEngine engine, const BridgeCredential& credential) {
        credentials->write(credential, credentialEngine(engine));
    }
    std::optional<BridgeCredential> stored(AgentEngine engine) { return credentials->read(credentialEngine(engine)); }
    void merge(AgentEngine engine, const std::string& token = kToken,
               const std::optional<std::string>& account = std::nullopt,
               const std::optional<fs::path>& command = std::nullopt) {
        manager()->mergeConfig(engine, token, kThisComputer, account, command);
    }

    lumorra::testing::TemporaryHome home;
    AgentBridgeServiceLayout layout{home.path(), home.path() / "Library/Application Support", home.path() / "Runtime"};
    lumorra::testing::MemoryKeychain keychain;
    bool legacyLoaded = true;
    std::shared_ptr<BridgeCredentialSecrets> credentials = std::make_shared<BridgeCredentialSecrets>(
        home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path(), false, keychain),
        [this](const BridgeCredentialEngine&) { return legacyLoaded; }, [] { return std::optional(kThisComputer); });
};

TEST_F(BridgeConfig, AFirstInstallWritesTheManagedKeysSortedAndOwnerOnlyWithTheTokenOnlyForALegacyLauncher) {
    for (const bool legacy : {true, false}) {
        SCOPED_TRACE(legacy);
        fs::remove_all(home.path() / ".lumorra");
        credentials->restore(std::nullopt, credentialEngine(AgentEngine::codex));
        legacyLoaded = legacy;
        merge(AgentEngine::codex, kToken, "user-1");

        const nlohmann::json written = configOf(AgentEngine::codex);
        const std::string bridgeId = written.value("bridgeId", "");
        EXPECT_TRUE(isFreshBridgeId(bridgeId)) << bridgeId;
        const std::string url = "wss:\\/\\/" + LumorraOriginPolicy::apiHost() + "\\/codex-bridge\\/connect";
        EXPECT_EQ(textOf(config(AgentEngine::codex)),
                  "{\n  \"accountDeviceId\": \"" + kThisComputer + "\",\n  \"accountIdentifier\": \"user-1\",\n"
                  "  \"bridgeId\": \"" + bridgeId + "\",\n" + (legacy ? "  \"token\": \"" + kToken + "\",\n" : "") +
                  "  \"url\": \"" + url + "\"\n}\n");
        EXPECT_EQ(modeOf(config(AgentEngine::codex)), 0600u);
        EXPECT_EQ(modeOf(home.path() / ".lumorra"), 0700u);
        EXPECT_EQ(textOf(home.path() / ".lumorra/account-device.json"),
                  "{\n  \"accountDeviceId\": \"" + kThisComputer + "\"\n}\n");
        EXPECT_EQ(modeOf(home.path() / ".lumorra/account-device.json"), 0600u);
        EXPECT_EQ(stored(AgentEngine::codex), (BridgeCredential{kToken, bridgeId}));
        EXPECT_FALSE(fs::exists(home.path() / ".lumorra/cc-identity.json"));
    }
    // Without an account none is written.
    fs::remove_all(home.path() / ".lumorra");
    merge(AgentEngine::cursor);
    EXPECT_FALSE(configOf(AgentEngine::cursor).contains("accountIdentifier"));
    EXPECT_EQ(configOf(AgentEngine::cursor)["url"], AgentBridgeServiceManager::configRelayURL(AgentEngine::cursor));
    EXPECT_EQ(AgentBridgeServiceManager::configRelayURL(AgentEngine::claude),
              "wss://" + LumorraOriginPolicy::apiHost() + "/cc-bridge/connect");
    EXPECT_EQ(AgentBridgeServiceManager::configRelayURL(AgentEngine::cursor),
              "wss://" + LumorraOriginPolicy::apiHost() + "/api/v1/cursor-bridge/connect");
}

TEST_F(BridgeConfig, AnExistingURLAndEveryUnmanagedKeyAreWrittenBackAsTheyWere) {
    const nlohmann::json unmanaged{{"egressProxy", {{"host", "proxy"}, {"port", 8080}}}, {"ratio", 0.5},
                                   {"flags", {true, nullptr, "x"}}};
    nlohmann::json before = unmanaged;
    before["url"] = "ws://anything/else";
    before["bridgeId"] = "kept-bridge";
    before["accountDeviceId"] = "old-device";
    putConfig(AgentEngine::codex, before);
    merge(AgentEngine::codex);

    nlohmann::json expected = unmanaged;
    expected["url"] = "ws://anything/else";
    expected["bridgeId"] = "kept-bridge";
    expected["accountDeviceId"] = kThisComputer;
    expected["token"] = kToken;
    EXPECT_EQ(configOf(AgentEngine::codex), expected);
    EXPECT_EQ(stored(AgentEngine::codex), (BridgeCredential{kToken, "kept-bridge"}));

    // Without a legacy launcher an old token leaves the file.
    legacyLoaded = false;
    merge(AgentEngine::codex);
    EXPECT_FALSE(configOf(AgentEngine::codex).contains("token"));
}

TEST_F(BridgeConfig, AConfigurationThatIsNoSmallRegularJSONObjectFailsAndStaysAsItWas) {
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> refused{
        {"empty", [](const fs::path& file) { writeText(file, ""); }},
        {"array", [](const fs::path& file) { writeText(file, "[]"); }},
        {"no JSON", [](const fs::path& file) { writeText(file, "{\"url\":"); }},
        {"repeated key", [](const fs::path& file) { writeText(file, R"({"url":"a","url":"b"})"); }},
        {"too large", [](const fs::path& file) { writeText(file, "{\"k\":\"" + std::string(65'536, 'x') + "\"}"); }},
        {"folder", [](const fs::path& file) { fs::create_directories(file); }},
        {"link", [this](const fs::path& file) {
             writeText(home.path() / "elsewhere.json", "{}");
             fs::create_directories(file.parent_path());
             fs::create_symlink(home.path() / "elsewhere.json", file);
         }},
    };
    const fs::path file = config(AgentEngine::codex);
    for (const auto& [name, make] : refused) {
        SCOPED_TRACE(name);
        fs::remove_all(home.path() / ".lumorra");
        make(file);
        const std::string before = fs::is_regular_file(file) ? textOf(file) : "";
        EXPECT_EQ(caseThrownBy([&] { merge(AgentEngine::codex); }), Case::invalidLocalConfig);
        if (fs::is_symlink(file)) {
            EXPECT_EQ(textOf(home.path() / "elsewhere.json"), "{}");
        } else if (fs::is_regular_file(file)) {
            EXPECT_EQ(textOf(file), before);
        }
        EXPECT_FALSE(fs::exists(home.path() / ".lumorra/account-device.json"));
        EXPECT_EQ(stored(AgentEngine::codex), std::nullopt);
    }
    // An engine the supervisor does not run has no configuration here.
    EXPECT_EQ(caseThrownBy([&] { merge(AgentEngine::grok); }), Case::lifecycleNotOwned);
    EXPECT_FALSE(fs::exists(config(AgentEngine::grok)));
}

TEST_F(BridgeConfig, AConfigurationOfAnotherComputerOrAccountLosesItsBridge) {
    struct Row {
        const char* name;
        nlohmann::json file;
        std::optional<std::string> account;
        std::string bridgeId;               // after the merge
        std::optional<std::string> accountIdentifier;
    };
    const std::string other = "computer-" + std::string(64, 'c');
    const Row rows[] = {
        {"another computer", {{"accountDeviceId", other}, {"bridgeId", "file-bridge"}}, std::nullopt, "stored-bridge", std::nullopt},
        {"another computer, padded", {{"accountDeviceId", " " + other + "\n"}, {"bridgeId", "file-bridge"}}, std::nullopt,
         "stored-bridge", std::nullopt},
        {"no computer id", {{"accountDeviceId", "computer-x"}, {"bridgeId", "file-bridge"}}, std::nullopt, "file-bridge",
         std::nullopt},
        {"upper-case hex", {{"accountDeviceId", "computer-" + std::string(64, 'C')}, {"bridgeId", "file-bridge"}},
         std::nullopt, "file-bridge", std::nullopt},
        {"this computer", {{"accountDeviceId", kThisComputer}, {"bridgeId", "file-bridge"}}, std::nullopt, "file-bridge",
         std::nullopt},
        {"another account", {{"accountIdentifier", "user-2"}, {"bridgeId", "file-bridge"}}, "user-1", "stored-bridge",
         "user-1"},
        {"the same account", {{"accountIdentifier", " USER-1 "}, {"bridgeId", "file-bridge"}}, "user-1", "file-bridge",
         "user-1"},
        {"no account given", {{"accountIdentifier", "user-2"}, {"bridgeId", "file-bridge"}}, std::nullopt, "file-bridge",
         "user-2"},
        {"an empty account given", {{"accountIdentifier", "user-2"}, {"bridgeId", "file-bridge"}}, "", "file-bridge",
         "user-2"},
        {"an empty bridge id", {{"bridgeId", ""}}, std::nullopt, "stored-bridge", std::nullopt},
        {"a bridge id that is no text", {{"bridgeId", 12}}, std::nullopt, "stored-bridge", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(AgentEngine::codex, {kToken, "stored-bridge"});
        putConfig(AgentEngine::codex, row.file);
        merge(AgentEngine::codex, kToken, row.account);
        const nlohmann::json written = configOf(AgentEngine::codex);
        EXPECT_EQ(written.value("bridgeId", ""), row.bridgeId);
        if (row.accountIdentifier) {
            EXPECT_EQ(written.value("accountIdentifier", ""), *row.accountIdentifier);
        } else {
            EXPECT_FALSE(written.contains("accountIdentifier"));
        }
        EXPECT_EQ(written["accountDeviceId"], kThisComputer);
    }
}

TEST_F(BridgeConfig, TheStoredBridgeIdIsReusedOnlyForTheSameToken) {
    store(AgentEngine::codex, {kToken, "stored-bridge"});
    merge(AgentEngine::codex);
    EXPECT_EQ(configOf(AgentEngine::codex)["bridgeId"], "stored-bridge");

    fs::remove(config(AgentEngine::codex));
    merge(AgentEngine::codex, kOtherToken);
    const std::string fresh = configOf(AgentEngine::codex)["bridgeId"].get<std::string>();
    EXPECT_TRUE(isFreshBridgeId(fresh)) << fresh;
    EXPECT_EQ(stored(AgentEngine::codex), (BridgeCredential{kOtherToken, fresh}));

    // A store that cannot be read fails the merge before anything is written.
    fs::remove(config(AgentEngine::codex));
    const fs::path credentialFolder = home.path() / "Library/Application Support/Lumorra/Development/BridgeCredentials/codex";
    fs::remove_all(credentialFolder);
    fs::create_directories(credentialFolder / "credential");
    legacyLoaded = false;
    EXPECT_THROW(merge(AgentEngine::codex), BridgeCredentialSecretError);
    EXPECT_FALSE(fs::exists(config(AgentEngine::codex)));
}

TEST_F(BridgeConfig, AnInvalidTokenIsJournaledFirstAndFailsBeforeTheStoreOrAFileIsWritten) {
    putConfig(AgentEngine::codex, {{"bridgeId", "file-bridge"}});
    const std::string before = textOf(config(AgentEngine::codex));
    for (const std::string& token : {std::string("has space"), std::string(), std::string(8193, 'a')}) {
        try {
            merge(AgentEngine::codex, token);
            ADD_FAILURE() << "merged";
        } catch (const BridgeCredentialSecretError& error) {
            EXPECT_EQ(error.which(), BridgeCredentialSecretError::Case::invalidStoredValue);
        }
    }
    EXPECT_EQ(textOf(config(AgentEngine::codex)), before);
    EXPECT_FALSE(fs::exists(home.path() / ".lumorra/account-device.json"));
    EXPECT_EQ(stored(AgentEngine::codex), std::nullopt);

    // An open journal records the credential before the token is judged.
    const auto built = manager();
    built->state().adoptionJournal = AdoptionJournal{};
    built->state().adoptionJournal->transactions[AgentEngine::codex] = {};
    EXPECT_THROW(built->mergeConfig(AgentEngine::codex, "has space", kThisComputer, std::nullopt, std::nullopt),
                 BridgeCredentialSecretError);
    const std::vector<BridgeCredential>& recorded = built->state().adoptionJournal->credentials[AgentEngine::codex];
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].token, "has space");
    EXPECT_TRUE(built->state().adoptionJournalBytes);
    EXPECT_EQ(stored(AgentEngine::codex), std::nullopt);
}

TEST_F(BridgeConfig, CursorGetsItsAgentCommandOnlyWhenOneIsGiven) {
    putConfig(AgentEngine::cursor, {{"cursorAgentCommand", "/old/agent"}, {"cursorAgentArgs", {"old"}}});
    merge(AgentEngine::cursor, kToken, std::nullopt, fs::path());
    EXPECT_EQ(configOf(AgentEngine::cursor)["cursorAgentCommand"], "/old/agent");
    EXPECT_EQ(configOf(AgentEngine::cursor)["cursorAgentArgs"], nlohmann::json::array({"old"}));
    merge(AgentEngine::cursor, kToken, std::nullopt, std::nullopt);
    EXPECT_EQ(configOf(AgentEngine::cursor)["cursorAgentCommand"], "/old/agent");

    merge(AgentEngine::cursor, kToken, std::nullopt, fs::path("/home/u/.local/bin/agent"));
    EXPECT_EQ(configOf(AgentEngine::cursor)["cursorAgentCommand"], "/home/u/.local/bin/agent");
    EXPECT_EQ(configOf(AgentEngine::cursor)["cursorAgentArgs"], nlohmann::json::array({"acp"}));

    // Codex never gets one.
    merge(AgentEngine::codex, kToken, std::nullopt, fs::path("/home/u/.local/bin/agent"));
    EXPECT_FALSE(configOf(AgentEngine::codex).contains("cursorAgentCommand"));
}

TEST_F(BridgeConfig, ClaudesIdentityFileFollowsTheMergeAndACLearedOneIsNeverReused) {
    merge(AgentEngine::claude);
    const std::string bridgeId = configOf(AgentEngine::claude)["bridgeId"].get<std::string>();
    const fs::path identity = home.path() / ".lumorra/cc-identity.json";
    EXPECT_EQ(textOf(identity), "{\n  \"bridgeId\": \"" + bridgeId + "\",\n  \"token\": \"" + kToken + "\"\n}\n");
    EXPECT_EQ(modeOf(identity), 0600u);
    legacyLoaded = false;
    merge(AgentEngine::claude);
    EXPECT_EQ(textOf(identity), "{\n  \"bridgeId\": \"" + bridgeId + "\"\n}\n");

    // With the identity cleared, the stored credential of the same token is not taken.
    const auto built = manager();
    writeText(identity, R"({"bridgeId":"","clearedAt":"2026-12-01T10:00:00Z"})");
    EXPECT_EQ(built->existingCredential(AgentEngine::claude), std::nullopt);
    fs::remove(config(AgentEngine::claude));
    merge(AgentEngine::claude);
    const std::string fresh = configOf(AgentEngine::claude)["bridgeId"].get<std::string>();
    EXPECT_NE(fresh, bridgeId);
    EXPECT_TRUE(isFreshBridgeId(fresh));
}

TEST_F(BridgeConfig, TheExistingCredentialIsTheStoresCurrentOneWithABridgeId) {
    const auto built = manager();
    EXPECT_EQ(built->existingCredential(AgentEngine::codex), std::nullopt);
    store(AgentEngine::codex, {kToken, ""});
    EXPECT_EQ(built->existingCredential(AgentEngine::codex), std::nullopt);
    store(AgentEngine::codex, {kToken, "stored-bridge"});
    EXPECT_EQ(built->existingCredential(AgentEngine::codex),
              (AgentBridgeServiceManager::ExistingCredential{"stored-bridge", kToken}));

    // A live legacy launcher's file credential is imported and used.
    putConfig(AgentEngine::codex, {{"token", kOtherToken}, {"bridgeId", "file-bridge"}, {"other", 1}});
    EXPECT_EQ(built->existingCredential(AgentEngine::codex),
              (AgentBridgeServiceManager::ExistingCredential{"file-bridge", kOtherToken}));
    EXPECT_EQ(stored(AgentEngine::codex), (BridgeCredential{kOtherToken, "file-bridge"}));

    // The configuration is read only to be refused when it is no small regular file; its JSON is not judged.
    writeText(config(AgentEngine::codex), "not json");
    EXPECT_EQ(built->existingCredential(AgentEngine::codex),
              (AgentBridgeServiceManager::ExistingCredential{"file-bridge", kOtherToken}));
    fs::remove(config(AgentEngine::codex));
    fs::create_symlink(home.path(), config(AgentEngine::codex));
    EXPECT_EQ(caseThrownBy([&] { built->existingCredential(AgentEngine::codex); }), Case::invalidLocalConfig);

    // For claude an identity file that does not decode is ignored; one that is no regular file fails.
    store(AgentEngine::claude, {kToken, "claude-bridge"});
    const fs::path identity = home.path() / ".lumorra/cc-identity.json";
    for (const char* text : {R"({"clearedAt":5})", "[]", "", R"({"clearedAt":null,"token":"x"})"}) {
        writeText(identity, text);
        EXPECT_EQ(built->existingCredential(AgentEngine::claude),
                  (AgentBridgeServiceManager::ExistingCredential{"claude-bridge", kToken}))
            << text;
    }
    fs::remove(identity);
    fs::create_directory(identity);
    EXPECT_EQ(caseThrownBy([&] { built->existingCredential(AgentEngine::claude); }), Case::invalidLocalConfig);
}

TEST_F(BridgeConfig, TheTokenOfAConfigurationIsItsValidTokenOnlyWhileALegacyLauncherReadsIt) {
    const auto built = manager();
    const nlohmann::json withToken{{"token", kOtherToken}};
    EXPECT_EQ(built->credentialToken(AgentEngine::codex, withToken), kOtherToken);
    EXPECT_EQ(built->credentialToken(AgentEngine::codex, nlohmann::json::object()), std::nullopt);
    store(AgentEngine::codex, {kToken, "stored-bridge"});
    EXPECT_EQ(built->credentialToken(AgentEngine::codex, {{"token", "not valid"}}), kToken);
    EXPECT_EQ(built->credentialToken(AgentEngine::codex, {{"token", 5}}), kToken);
    legacyLoaded = false;
    EXPECT_EQ(built->credentialToken(AgentEngine::codex, withToken), kToken);
}

TEST_F(BridgeConfig, AConfigurationBelongsByItsAccountElseByItsStoredTokensAccount) {
    const auto built = manager();
    putConfig(AgentEngine::codex, {{"accountIdentifier", " User-1\n"}});
    EXPECT_TRUE(built->configBelongs(AgentEngine::codex, "user-1"));
    EXPECT_FALSE(built->configBelongs(AgentEngine::codex, "user-2"));

    // No account in the file (or no readable file): the stored token's "uid" decides.
    for (const std::string& text : {std::string(R"({"accountIdentifier":""})"), std::string("{}"), std::string("[1]"),
                                    std::string("not json")}) {
        SCOPED_TRACE(text);
        writeText(config(AgentEngine::codex), text);
        credentials->restore(std::nullopt, credentialEngine(AgentEngine::codex));
        EXPECT_FALSE(built->configBelongs(AgentEngine::codex, "user-1"));
        store(AgentEngine::codex, {kToken, "stored-bridge"});
        EXPECT_TRUE(built->configBelongs(AgentEngine::codex, "USER-1"));
        EXPECT_FALSE(built->configBelongs(AgentEngine::codex, "user-2"));
    }
    // A token without an account belongs to none; a configuration that is a link fails the lookup: false.
    store(AgentEngine::codex, {bridgeToken({{"jti", "1"}}), "stored-bridge"});
    EXPECT_FALSE(built->configBelongs(AgentEngine::codex, "user-1"));
    store(AgentEngine::codex, {kToken, "stored-bridge"});
    fs::remove(config(AgentEngine::codex));
    fs::create_symlink(home.path(), config(AgentEngine::codex));
    EXPECT_FALSE(built->configBelongs(AgentEngine::codex, "user-1"));
}

TEST(AccountIdentifiersMatch, UUIDsCompareAsValuesAndOtherTextsTrimmedIgnoringCase) {
    struct Row {
        const char* a;
        const char* b;
        bool match;
    };
    const Row rows[] = {
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", true},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "e621e1f8-c36c-495a-93fc-0c247a3e6e50", false},
        {" e621e1f8-c36c-495a-93fc-0c247a3e6e5f\n", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true},
        {" Ab ", "AB", true},
        {"Ab", "\tab\n", true},
        {"\xC3\x84rger", "\xC3\xA4RGER", true},  // case beyond ASCII
        {"ab", "abc", false},
        {"", "", false},
        {"  ", "  ", false},
        {"", "ab", false},
        {"ab", "", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AgentBridgeServiceManager::accountIdentifiersMatch(row.a, row.b), row.match) << row.a << " / " << row.b;
    }
}

TEST_F(BridgeConfig, TheLayoutAccountDeviceIdIsTheMirrorsElseAFreshOneAndNothingIsWritten) {
    const auto built = manager();
    const std::regex fresh("computer-[0-9a-f]{32}");
    const std::string first = built->loadOrCreateLayoutAccountDeviceId();
    const std::string second = built->loadOrCreateLayoutAccountDeviceId();
    EXPECT_TRUE(std::regex_match(first, fresh)) << first;
    EXPECT_TRUE(std::regex_match(second, fresh)) << second;
    EXPECT_NE(first, second);
    EXPECT_FALSE(fs::exists(home.path() / ".lumorra"));

    const fs::path mirror = home.path() / ".lumorra/account-device.json";
    writeText(mirror, R"({"accountDeviceId":" any text ","other":"x"})");
    EXPECT_EQ(built->loadOrCreateLayoutAccountDeviceId(), " any text ");
    for (const char* text : {R"({"accountDeviceId":""})", R"({"accountDeviceId":"id","n":1})", R"({"accountDeviceId":7})",
                             R"(["id"])", "not json", R"({"other":"x"})"}) {
        writeText(mirror, text);
        EXPECT_TRUE(std::regex_match(built->loadOrCreateLayoutAccountDeviceId(), fresh)) << text;
        EXPECT_EQ(textOf(mirror), text);
    }
    fs::remove(mirror);
    fs::create_directory(mirror);
    EXPECT_TRUE(std::regex_match(built->loadOrCreateLayoutAccountDeviceId(), fresh));
}

TEST_F(BridgeConfig, AWrittenFileThatCannotBeFlushedFailsWithInvalidRuntimePath) {
    const fs::path file = config(AgentEngine::codex);
    // The flush is the fsync of a descriptor opened on the file itself, after it was renamed into place.
    lumorra::testing::FaultInjectingFileSystem counting;
    manager(&counting)->mergeConfig(AgentEngine::codex, kToken, kThisComputer, std::nullopt, std::nullopt);
    int flush = 0;
    for (const lumorra::testing::RecordedCall& call : counting.calls()) {
        if (call.operation != core::FileOperation::fsync) continue;
        ++flush;
        if (call.subject == file.string()) break;
    }
    ASSERT_GT(flush, 0);

    fs::remove_all(home.path() / ".lumorra");
    lumorra::testing::FaultInjectingFileSystem failing;
    failing.inject({core::FileOperation::fsync, flush, lumorra::testing::Fault::fail});
    EXPECT_EQ(caseThrownBy([&] {
                  manager(&failing)->mergeConfig(AgentEngine::codex, kToken, kThisComputer, std::nullopt, std::nullopt);
              }),
              Case::invalidRuntimePath);
    // The file was replaced; the next one was not begun.
    EXPECT_EQ(configOf(AgentEngine::codex)["accountDeviceId"], kThisComputer);
    EXPECT_FALSE(fs::exists(home.path() / ".lumorra/account-device.json"));
}

}  // namespace
}  // namespace lumorra::mackit
