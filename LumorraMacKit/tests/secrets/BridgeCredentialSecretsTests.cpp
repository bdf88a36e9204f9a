/*
 * Exercises the store that keeps a token and a bridge id for each engine: how a credential is
 * bound to one computer, how it is taken over from older configuration files, and how the lock
 * protects an update. The fixture places everything under a temporary home and hands the store
 * callbacks that read its fields, so a test changes the computer's id or the legacy launcher's
 * state between calls. Tests plant and inspect files directly, then compare them with what the
 * store answers. All but the last test use development files; that one uses the keychain form.
 */
#include "LumorraMacKit/secrets/BridgeCredentialSecrets.h"

#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/engines/AgentEngine.h"
#include "LumorraMacKit/secrets/DevelopmentBridgeCredentialStorage.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Case = BridgeCredentialSecretError::Case;
using lumorra::testing::contentOf;
using lumorra::testing::modeOf;

const std::string kThisComputer = "computer-" + std::string(64, 'a');
const std::string kOtherComputer = "computer-" + std::string(64, 'b');

// Builds a token of three parts joined by dots, whose middle part is base64url JSON with the
// computer's id under targetDeviceId. The outer parts are fixed text; the claim is what the tests
// vary.
std::string tokenNaming(const std::string& device) {
    const std::string claims = nlohmann::json{{"targetDeviceId", device}}.dump();
    return "lpt." + core::base64UrlEncode(std::span(reinterpret_cast<const std::uint8_t*>(claims.data()), claims.size())) +
           ".signature";
}

// Gives nullopt when the call does not throw. An exception of another type is not caught here and
// fails the test.
std::optional<Case> caseThrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const BridgeCredentialSecretError& error) {
        return error.which();
    }
    return std::nullopt;
}

class CredentialStore : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    // Empty means that the id of this computer is not known. The store asks for it through a
    // callback, so a change also reaches a store built earlier.
    std::optional<std::string> thisComputer = kThisComputer;
    bool legacyLoaded = false;
    const BridgeCredentialEngine codex = credentialEngine(AgentEngine::codex);
    const BridgeCredentialEngine claude = credentialEngine(AgentEngine::claude);
    const BridgeCredentialEngine grok = BridgeCredentialEngine::grok();

    // The callbacks capture the fixture, so a store must not outlive it. The false given to the
    // factory selects the development files.
    BridgeCredentialSecrets store(bool bindsOnRead = true) {
        return BridgeCredentialSecrets(
            home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path(), false, keychain),
            [this](const BridgeCredentialEngine&) { return legacyLoaded; }, [this] { return thisComputer; }, bindsOnRead);
    }
    fs::path credentialFile(const BridgeCredentialEngine& engine) const {
        return DevelopmentBridgeCredentialStorage::directory(home.path(), engine.id) / "credential";
    }
    // Replaces the whole file and makes missing parent folders. The stream is a temporary, so the
    // text is flushed and the file closed when the statement ends.
    void put(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    // Goes past the store's own checks, so that a test can plant values that write or restore
    // would refuse.
    void putStored(const BridgeCredentialEngine& engine, const nlohmann::json& value) {
        put(credentialFile(engine), value.dump());
    }
    void putFile(const std::string& relative, const nlohmann::json& value) { put(home.path() / relative, value.dump()); }
    // A file that cannot be read gives "(none)", which shows in a failed comparison; stored()
    // would throw on it, as it is not JSON.
    std::string text(const fs::path& file) const {
        const auto bytes = contentOf(file);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(none)");
    }
    nlohmann::json stored(const BridgeCredentialEngine& engine) const { return nlohmann::json::parse(text(credentialFile(engine))); }

    lumorra::testing::MemoryKeychain keychain;
};


TEST_F(CredentialStore, TheTokenRuleGuardsRestoresPairingsAndStoredValues) {
    auto credentials = store();
    // 8192 characters is the longest token accepted and "~" the last printable ASCII character.
    // The refused tokens are one character longer, empty, or hold a space, a tab or a character
    // outside ASCII.
    const std::string longest(8192, '~');
    const std::string invalid[] = {std::string(8193, 'a'), "", "a b", "a\tb", "\xc3\xa9"};
    credentials.restore(BridgeCredential{longest, "bridge"}, codex);
    EXPECT_EQ(credentials.read(codex), (BridgeCredential{longest, "bridge"}));
    for (const std::string& token : invalid) {
        SCOPED_TRACE(token.size());
        EXPECT_EQ(caseThrownBy([&] { credentials.restore(BridgeCredential{token, "bridge"}, codex); }),
                  Case::invalidStoredValue);
        EXPECT_EQ(caseThrownBy([&] { credentials.writeGrokPairing(token, "wss://relay", kThisComputer); }),
                  Case::invalidStoredValue);
        // The same rule on the way out: the planted value is bound to this computer and otherwise
        // complete, so only its token can make the read answer none.
        putStored(codex, {{"token", token}, {"bridgeId", "bridge"}, {"boundDeviceId", kThisComputer}});
        EXPECT_EQ(credentials.read(codex), std::nullopt);
    }
    // The pairing checks its token before it writes, so neither the configuration nor the
    // credential was created.
    EXPECT_FALSE(fs::exists(home.path() / ".lumorra" / "grok-bridge.json"));
    EXPECT_FALSE(fs::exists(credentialFile(grok)));
}

TEST_F(CredentialStore, AStoredValueIsBoundToTheComputerThatStoredIt) {
    auto credentials = store();
    credentials.write({"token-1", "bridge-1"}, codex);
    // The exact text is predictable because nlohmann::json keeps object keys sorted and dump()
    // without arguments adds no spaces.
    EXPECT_EQ(text(credentialFile(codex)),
              R"({"boundDeviceId":")" + kThisComputer + R"(","bridgeId":"bridge-1","token":"token-1"})");
    EXPECT_EQ(modeOf(credentialFile(codex)), 0600u);
    EXPECT_EQ(modeOf(credentialFile(codex).parent_path()), 0700u);

    putStored(codex, {{"token", "t"}, {"bridgeId", "b"}, {"boundDeviceId", kOtherComputer}, {"extra", 1}});
    EXPECT_EQ(credentials.read(codex), std::nullopt);
    // The same file now reads, which shows that the binding caused the refusal above and not the
    // extra key. Without an id of this computer there is nothing to compare the binding with.
    thisComputer.reset();
    EXPECT_EQ(credentials.read(codex), (BridgeCredential{"t", "b"}));

    // Undecodable values read as none.
    for (const std::string& bad : {std::string("not json"), std::string("[]"), std::string(R"({"token":"t"})"),
                                   std::string(R"({"token":"t","bridgeId":"b","boundDeviceId":7})")}) {
        // The id of this computer is still unset here, so a foreign binding cannot be the reason:
        // a missing bridgeId or a boundDeviceId of 7 fails on its form alone.
        put(credentialFile(codex), bad);
        EXPECT_EQ(credentials.read(codex), std::nullopt) << bad;
    }
}

TEST_F(CredentialStore, AnUnboundValueIsBoundOnReadOnlyByABindingStore) {
    const nlohmann::json unbound{{"token", "t"}, {"bridgeId", "b"}};
    putStored(codex, unbound);
    // The flag decides whether the read writes the binding back, not what it answers: both stores
    // give the same credential, and the file changes only under the second.
    EXPECT_EQ(store(false).read(codex), (BridgeCredential{"t", "b"}));
    EXPECT_EQ(stored(codex), unbound);
    EXPECT_EQ(store(true).read(codex), (BridgeCredential{"t", "b"}));
    EXPECT_EQ(stored(codex)["boundDeviceId"], kThisComputer);

    // Without an id of this computer nothing is bound.
    putStored(codex, unbound);
    thisComputer.reset();
    EXPECT_EQ(store(true).read(codex), (BridgeCredential{"t", "b"}));
    EXPECT_EQ(stored(codex), unbound);

    // An unbound token that names another computer is not used.
    thisComputer = kThisComputer;
    // Binding this value would tie another computer's token to this one, so the claim in the token
    // is checked even though the stored value has no boundDeviceId.
    putStored(codex, {{"token", tokenNaming(kOtherComputer)}, {"bridgeId", "b"}});
    EXPECT_EQ(store(true).read(codex), std::nullopt);
}

TEST_F(CredentialStore, ATokenNamingAnotherComputerIsNeverStored) {
    auto credentials = store();
    EXPECT_EQ(caseThrownBy([&] { credentials.write({tokenNaming(kOtherComputer), "b"}, codex); }),
              Case::copiedFromAnotherComputer);
    // The refusal comes before any write, so no credential file is left behind.
    EXPECT_FALSE(fs::exists(credentialFile(codex)));
    credentials.write({tokenNaming(kThisComputer), "b"}, codex);
    // A token without a readable claim names no computer and is accepted.
    credentials.write({"plain", "b"}, codex);
    EXPECT_EQ(credentials.read(codex), (BridgeCredential{"plain", "b"}));
    // With no id to compare the claim with, the token refused above is now stored, but without a
    // binding.
    thisComputer.reset();
    credentials.write({tokenNaming(kOtherComputer), "b"}, codex);
    EXPECT_FALSE(stored(codex).contains("boundDeviceId"));
}

TEST_F(CredentialStore, TheLegacyFilesGiveTheConfigThenClaudesIdentity) {
    auto credentials = store();
    EXPECT_EQ(credentials.unscreenedLegacyFileCredential(claude), std::nullopt);
    // No bridgeId here, so the configuration is not a complete credential and the identity file is
    // asked next.
    putFile(".lumorra/cc-bridge.json", {{"token", "config-token"}});
    putFile(".lumorra/cc-identity.json", {{"token", "identity-token"}, {"bridgeId", "identity-bridge"}});
    EXPECT_EQ(credentials.unscreenedLegacyFileCredential(claude), (BridgeCredential{"identity-token", "identity-bridge"}));
    // The presence of clearedAt is what counts: even with null as its value the identity is no
    // longer used.
    putFile(".lumorra/cc-identity.json", {{"token", "identity-token"}, {"bridgeId", "identity-bridge"}, {"clearedAt", nullptr}});
    EXPECT_EQ(credentials.unscreenedLegacyFileCredential(claude), std::nullopt);
    // Now complete, the configuration answers first, and the cleared identity beside it does not
    // matter.
    putFile(".lumorra/cc-bridge.json", {{"token", "config-token"}, {"bridgeId", "config-bridge"}});
    EXPECT_EQ(credentials.unscreenedLegacyFileCredential(claude), (BridgeCredential{"config-token", "config-bridge"}));

    // Grok's configuration carries no bridge id; other engines need one.
    putFile(".lumorra/grok-bridge.json", {{"token", "grok-token"}});
    EXPECT_EQ(credentials.unscreenedLegacyFileCredential(grok), (BridgeCredential{"grok-token", ""}));
    putFile(".lumorra/codex-bridge.json", {{"token", "codex-token"}, {"bridgeId", ""}});
    EXPECT_EQ(credentials.unscreenedLegacyFileCredential(codex), std::nullopt);
    // A link is no source.
    fs::remove(home.path() / ".lumorra/codex-bridge.json");
    // The target holds a complete credential, so the link itself is the only reason for the
    // refusal below.
    putFile("elsewhere.json", {{"token", "codex-token"}, {"bridgeId", "b"}});
    fs::create_symlink(home.path() / "elsewhere.json", home.path() / ".lumorra/codex-bridge.json");
    EXPECT_EQ(credentials.unscreenedLegacyFileCredential(codex), std::nullopt);
}

TEST_F(CredentialStore, TheScreenedFileCredentialRefusesAnotherComputersTokenOrConfig) {
    auto credentials = store();
    putFile(".lumorra/codex-bridge.json", {{"token", tokenNaming(kOtherComputer)}, {"bridgeId", "b"}});
    // The unscreened read still gives the credential, so the refusal on the next line comes from
    // the screening and not from an unreadable file.
    EXPECT_TRUE(credentials.unscreenedLegacyFileCredential(codex));
    EXPECT_EQ(credentials.legacyFileCredential(codex), std::nullopt);
    // The token "t" carries no claim, so here the accountDeviceId of the file decides alone.
    putFile(".lumorra/codex-bridge.json", {{"token", "t"}, {"bridgeId", "b"}, {"accountDeviceId", kOtherComputer}});
    EXPECT_EQ(credentials.legacyFileCredential(codex), std::nullopt);
    putFile(".lumorra/codex-bridge.json", {{"token", "t"}, {"bridgeId", "b"}, {"accountDeviceId", kThisComputer}});
    EXPECT_EQ(credentials.legacyFileCredential(codex), (BridgeCredential{"t", "b"}));
}

TEST_F(CredentialStore, ALoadedLegacyLauncherMakesItsFileTheSource) {
    auto credentials = store();
    credentials.write({"stored", "b"}, codex);
    putFile(".lumorra/codex-bridge.json", {{"token", "from-file"}, {"bridgeId", "b"}});
    // While no legacy launcher is loaded the file is ignored, although it holds a usable
    // credential.
    EXPECT_EQ(credentials.importLegacyIfNeeded(codex), std::nullopt);
    EXPECT_EQ(credentials.current(codex), (BridgeCredential{"stored", "b"}));

    legacyLoaded = true;
    EXPECT_EQ(credentials.current(codex), (BridgeCredential{"from-file", "b"}));
    // current does more than answer: this read shows that it also wrote the file's credential over
    // the stored one.
    EXPECT_EQ(credentials.read(codex), (BridgeCredential{"from-file", "b"}));
    putFile(".lumorra/codex-bridge.json", {{"token", "newer"}, {"bridgeId", "b"}});
    EXPECT_EQ(credentials.importLegacyIfNeeded(codex), (BridgeCredential{"newer", "b"}));
    EXPECT_EQ(credentials.read(codex), (BridgeCredential{"newer", "b"}));

    // An unreadable stored value counts as none and is replaced.
    put(credentialFile(codex), "garbage");
    EXPECT_EQ(credentials.importLegacyIfNeeded(codex), (BridgeCredential{"newer", "b"}));
    EXPECT_EQ(credentials.read(codex), (BridgeCredential{"newer", "b"}));
}

TEST_F(CredentialStore, RestoreWritesOrRemoves) {
    auto credentials = store();
    // Removing where nothing is stored is not an error.
    credentials.restore(std::nullopt, codex);
    credentials.restore(BridgeCredential{"t", "b"}, codex);
    EXPECT_EQ(credentials.read(codex), (BridgeCredential{"t", "b"}));
    credentials.restore(std::nullopt, codex);
    EXPECT_FALSE(fs::exists(credentialFile(codex)));
}

TEST_F(CredentialStore, TheGrokPairingKeepsOnlyTheEgressProxyOfTheOldConfig) {
    putFile(".lumorra/grok-bridge.json", {{"egressProxy", {{"url", "http://127.0.0.1:8080"}}}, {"old", true}, {"token", "x"}});
    auto credentials = store();
    credentials.writeGrokPairing("grok-token", "wss://relay/grok", kThisComputer);
    EXPECT_EQ(credentials.read(grok), (BridgeCredential{"grok-token", ""}));
    const fs::path config = home.path() / ".lumorra" / "grok-bridge.json";
    // The whole text is compared: sorted keys, two spaces of indent, slashes written as \/ and a
    // final newline. The old token and the key "old" are gone, and the new token is held only by
    // the store.
    EXPECT_EQ(text(config), "{\n  \"accountDeviceId\": \"" + kThisComputer +
                                "\",\n  \"egressProxy\": {\n    \"url\": \"http:\\/\\/127.0.0.1:8080\"\n  },\n"
                                "  \"url\": \"wss:\\/\\/relay\\/grok\"\n}\n");
    EXPECT_EQ(modeOf(config), 0600u);

    // Only a loaded legacy job reads the token from the file.
    legacyLoaded = true;
    credentials.writeGrokPairing("grok-token-2", "wss://relay/grok", kThisComputer);
    EXPECT_EQ(nlohmann::json::parse(text(config))["token"], "grok-token-2");

    // A failed file write leaves the stored pairing.
    fs::remove(config);
    // A folder at the path of the configuration makes the file write fail.
    fs::create_directory(config);
    EXPECT_THROW(credentials.writeGrokPairing("grok-token-3", "wss://relay/grok", kThisComputer), std::exception);
    // The credential is stored before the file is written, so after the failure the store already
    // holds grok-token-3 and not grok-token-2.
    EXPECT_EQ(credentials.read(grok), (BridgeCredential{"grok-token-3", ""}));
}

TEST_F(CredentialStore, ARelaunchNeedsAStoredOrImportedCredential) {
    auto credentials = store();
    EXPECT_EQ(caseThrownBy([&] { credentials.prepareRelaunch(codex, false); }), Case::credentialMissing);
    // Permission to import does not help when there is no file to import from.
    EXPECT_EQ(caseThrownBy([&] { credentials.prepareRelaunch(codex, true); }), Case::credentialMissing);
    putFile(".lumorra/codex-bridge.json", {{"token", "from-file"}, {"bridgeId", "b"}});
    EXPECT_EQ(caseThrownBy([&] { credentials.prepareRelaunch(codex, false); }), Case::credentialMissing);
    // The import happens although legacyLoaded is false: the argument decides here, not the
    // launcher's state.
    credentials.prepareRelaunch(codex, true);
    EXPECT_EQ(credentials.read(codex), (BridgeCredential{"from-file", "b"}));
    putFile(".lumorra/codex-bridge.json", {{"token", "other"}, {"bridgeId", "b"}});
    // With a credential already stored and false passed, the newer file is left alone.
    credentials.prepareRelaunch(codex, false);
    EXPECT_EQ(credentials.read(codex), (BridgeCredential{"from-file", "b"}));
}

TEST_F(CredentialStore, StrippingRemovesOnlyTheTokens) {
    auto credentials = store();
    // The uneven spacing is the test: any rewrite would change it, so an equal text shows that a
    // file without a token is not written at all.
    const std::string untouched = R"({"bridgeId":"b",   "url":"wss://x"})";
    put(home.path() / ".lumorra/cc-bridge.json", untouched);
    putFile(".lumorra/cc-identity.json", {{"token", "t"}, {"bridgeId", "b"}});
    credentials.stripFileTokens(claude);
    EXPECT_EQ(text(home.path() / ".lumorra/cc-bridge.json"), untouched);
    EXPECT_EQ(text(home.path() / ".lumorra/cc-identity.json"), "{\n  \"bridgeId\": \"b\"\n}\n");

    // The first bad file stops the run; those before it stay stripped.
    putFile(".lumorra/cc-bridge.json", {{"token", "t"}, {"bridgeId", "b"}});
    // An array at the top level is refused as a whole, even with a token inside. The configuration
    // is handled before the identity file, so its token is already gone when the error is thrown.
    put(home.path() / ".lumorra/cc-identity.json", R"([{"token":"t"}])");
    EXPECT_EQ(caseThrownBy([&] { credentials.stripFileTokens(claude); }), Case::invalidFile);
    EXPECT_FALSE(nlohmann::json::parse(text(home.path() / ".lumorra/cc-bridge.json")).contains("token"));
    // Codex has no file in this home, and stripping nothing does not throw.
    credentials.stripFileTokens(codex);
}

TEST_F(CredentialStore, ReadModifyWritesUnderTheLockLoseNoUpdate) {
    auto credentials = store();
    // The bridge id serves as a counter. It must be stored before the threads start, because they
    // use the result of readLocked without checking it.
    credentials.write({"t", "0"}, codex);
    constexpr int rounds = 200;
    const auto increment = [&] {
        for (int i = 0; i < rounds; ++i) {
            // The store itself is the lock, and one hold spans the read and the write. With a
            // separate hold for each, both threads could read 5 and both write 6, losing one step.
            const std::scoped_lock hold(credentials);
            const auto current = credentials.readLocked(codex);
            credentials.writeLocked({"t", std::to_string(std::stoi(current->bridgeId) + 1)}, codex);
        }
    };
    std::thread first(increment);
    std::thread second(increment);
    first.join();
    second.join();
    // Two threads of 200 rounds each, starting from 0, must end at exactly 400.
    EXPECT_EQ(credentials.read(codex), (BridgeCredential{"t", std::to_string(2 * rounds)}));
}

TEST_F(CredentialStore, TheProductionFactoryKeepsCredentialsInTheKeychain) {
    BridgeCredentialSecrets credentials(home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path(), true, keychain),
                                        [](const BridgeCredentialEngine&) { return false; },
                                        [this] { return thisComputer; });
    credentials.write({"t", "b"}, codex);
    EXPECT_EQ(credentials.read(codex), (BridgeCredential{"t", "b"}));
    EXPECT_FALSE(fs::exists(credentialFile(codex)));
    EXPECT_EQ(keychain.copy({"com.lumorra.bridge.codex.v1", "credential", true}).status, platform::KeychainStatus::success);
    // A binding that cannot be written does not fail the read.
    const platform::KeychainItem legacy{"com.lumorra.bridge.kimi.v1", "credential", false};
    // The planted value has no boundDeviceId, so the read has a binding to write. The item has
    // false where the codex item above has true, and the read must find it all the same.
    ASSERT_EQ(keychain.add(legacy, core::asBytes(R"({"bridgeId":"b","token":"t"})"), {}),
              platform::KeychainStatus::success);
    // Only the next update fails. The credential was already read by then, so it is still
    // returned.
    keychain.failNext(lumorra::testing::KeychainOperation::update, -25308);
    EXPECT_EQ(credentials.read(credentialEngine(AgentEngine::kimi)), (BridgeCredential{"t", "b"}));
    // A development build trusts the configuration file.
    EXPECT_TRUE(BridgeCredentialSecrets::makeLegacyLauncherDetector(home.path(), false)(codex));
}

}  // namespace
}  // namespace lumorra::mackit
