/*
 * Checks how the bridge's relay token and API key are normalised, stored and read, and which of
 * two sources answers: the keychain-backed store, or the JSON config file while a legacy launcher
 * may be running. The fixture builds the real store over an in-memory keychain in a temporary
 * home, so a test can inspect the stored text, arm a failure or flip the legacy flag between
 * calls. Reading through the file also copies its value into the store, so the assertions within a
 * test depend on the steps before them. Further tests cover launcher detection, the removal of
 * secrets from the file, and the gate that reports a running or uncommitted transaction.
 */
#include "LumorraMacKit/tunnel/HermesBridgeSecrets.h"

#include "LumorraMacKit/tunnel/HermesBridgeLaunchAgent.h"
#include "LumorraMacKit/tunnel/HermesTransactionGate.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"

#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/keychain/KeychainError.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::KeychainOperation;
using Value = HermesBridgeSecretValue;

TEST(HermesBridgeSecretValue, NormalisingTrimsAndRefusesBlankLongOrControlText) {
    // Tells three ways of counting apart. The text is 514 bytes, 511 code points and 512 UTF-16
    // units, and it is accepted. With one more 'a' it is 512 code points but 513 units, and it is
    // refused, so the limit counts units.
    const std::string units512 = std::string(510, 'a') + "\xF0\x9F\x98\x80";  // an emoji is two units
    // Trimming comes before the control-character check: the newline at the end of "tok" is
    // dropped, while a tab between letters refuses the whole text. A lone 0xFF byte is not valid
    // UTF-8 and is refused too.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"  tok\n", "tok"},
        {std::string(512, 'a'), std::string(512, 'a')},
        {units512, units512},
        {std::string(513, 'a'), std::nullopt},
        {units512 + "a", std::nullopt},
        {"to\tk", std::nullopt},
        {"to\x7Fk", std::nullopt},
        {"to\x01k", std::nullopt},
        {"to\xC2\x85k", "to\xC2\x85k"},  // U+0085 inside is kept
        {"t\xC3\xA9", "t\xC3\xA9"},
        {" \n\t ", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"to\xFFk", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Value::normalized(text), expected) << text.value_or("(none)");
}

TEST(HermesBridgeSecretValue, TheJsonFormIsCompactAndSortedAndTheKeyIsOptional) {
    // The slash is written as \/ and the keys come out in alphabetical order, so equal values give
    // identical stored text that can be compared as a string.
    EXPECT_EQ((Value{"r/t", "k"}.json()), R"({"apiKey":"k","relayToken":"r\/t"})");
    EXPECT_EQ((Value{"r", std::nullopt}.json()), R"({"relayToken":"r"})");
    // An explicit null key reads like an absent one, but a key of the wrong type, such as 2 below,
    // refuses the whole object even though its token is good.
    EXPECT_EQ(Value::fromJson(R"({"relayToken":"r","apiKey":null})"), (Value{"r", std::nullopt}));
    EXPECT_EQ(Value::fromJson(Value{"r/t", "k"}.json()), (Value{"r/t", "k"}));
    for (const char* bad : {R"({"apiKey":"k"})", R"({"relayToken":1})", R"({"relayToken":"r","apiKey":2})", "[]", "nope"})
        EXPECT_EQ(Value::fromJson(bad), std::nullopt) << bad;
}

TEST(HermesBridgeLaunchAgent, OnlyTheExecAgentFormOfTheHermesBridgeIsNotLegacy) {
    const std::string execAgent = "gui/501/x = {\n\targuments = {\n\t\t/any/app\n\t\t--exec-agent\n\t\thermes-bridge\n\t}\n}\n";
    const std::string node = "gui/501/x = {\n\targuments = {\n\t\t/usr/local/bin/node\n\t\tmain.js\n\t}\n}\n";
    const std::string list = "<plist version=\"1.0\"><dict><key>ProgramArguments</key><array><string>/a</string>"
                             "<string>--exec-agent</string><string>hermes-bridge</string></array></dict></plist>";
    const std::vector<std::uint8_t> listBytes(list.begin(), list.end());
    EXPECT_FALSE(HermesBridgeLaunchAgent::runsLegacyLauncher(execAgent, std::nullopt));
    // The text printed by launchd outranks the property list: node is running, so the answer is
    // legacy although the list on disk already names the exec-agent form.
    EXPECT_TRUE(HermesBridgeLaunchAgent::runsLegacyLauncher(node, listBytes));
    EXPECT_FALSE(HermesBridgeLaunchAgent::runsLegacyLauncher(std::nullopt, listBytes));
    EXPECT_FALSE(HermesBridgeLaunchAgent::runsLegacyLauncher("gui/501/x = {\n}\n", listBytes));
    // With neither source there is no sign of a legacy launcher, so the answer is false.
    EXPECT_FALSE(HermesBridgeLaunchAgent::runsLegacyLauncher(std::nullopt, std::nullopt));
}

class HermesSecrets : public ::testing::Test {
protected:
    // Clears a value inherited from the environment of the test run, so that it cannot influence
    // the code under test.
    HermesSecrets() { ::unsetenv("LUMORRA_APP_OWNS_BRIDGES"); }

    // The production store over the memory keychain; the legacy test as the test sets it.
    std::unique_ptr<HermesBridgeSecrets> secrets() {
        // The lambda reads the flag through this at each call, so a test can set legacyLoaded
        // after building the store and the existing object sees the change.
        return std::make_unique<HermesBridgeSecrets>(home.path(), HermesBridgeSecrets::makeStorage(home.path(), true, keychain),
                                                     [this] { return legacyLoaded; });
    }
    void writeConfig(const std::string& text) {
        fs::create_directories(config.parent_path());
        std::ofstream(config, std::ios::binary | std::ios::trunc) << text;
    }
    std::optional<std::string> storedText() {
        // Reads the item straight from the keychain, without the parsing and trimming that
        // storedValue applies, so the tests see the exact text written. A failure armed for the
        // next copy would be used up here.
        const platform::KeychainCopyResult copy = keychain.copy({"com.lumorra.hermes-bridge.v1", "credential", false});
        if (copy.status != 0) return std::nullopt;
        return std::string(copy.data.begin(), copy.data.end());
    }

    lumorra::testing::TemporaryHome home;
    lumorra::testing::MemoryKeychain keychain;
    // Initialised from home, so it must stay declared after it: members are initialised in
    // declaration order.
    fs::path config = home.path() / ".lumorra/hermes-bridge.json";
    bool legacyLoaded = false;
};

TEST_F(HermesSecrets, AStoredValueIsNormalisedAndADamagedOneIsMissing) {
    const auto subject = secrets();
    // write normalises before storing: the token is trimmed, and a blank key is dropped instead of
    // being stored as empty text.
    subject->write({"  relay  ", "  "});
    EXPECT_EQ(storedText(), R"({"relayToken":"relay"})");
    EXPECT_EQ(subject->storedValue(), (Value{"relay", std::nullopt}));
    EXPECT_EQ(subject->current(), HermesBridgeSecretRead::secret({"relay", std::nullopt}));
    EXPECT_EQ(subject->presence(false, false), HermesSecretsPresence::tokenOnly);

    // A blank relay token is refused with -50 and the store keeps what it had.
    try {
        subject->write({"   ", "key"});
        ADD_FAILURE() << "stored";
    } catch (const platform::KeychainError& error) {
        EXPECT_EQ(error.status(), -50);
    }
    EXPECT_EQ(storedText(), R"({"relayToken":"relay"})");

    // Text that is not the value, or whose token is blank, reads as missing; a failed read is unavailable.
    const HermesBridgeSecretValue spaced{" relay ", " key "};
    {
        // writeLocked expects the caller to hold the lock, and the braces release it before the
        // reads that follow. Unlike write, it does not refuse a blank token, which is how the test
        // plants untidy values and shows that reading normalises as well.
        const std::scoped_lock hold(subject->lock());
        subject->writeLocked(spaced);
    }
    EXPECT_EQ(subject->storedValue(), (Value{"relay", "key"}));
    EXPECT_EQ(subject->presence(false, false), HermesSecretsPresence::tokenAndAPIKey);
    {
        const std::scoped_lock hold(subject->lock());
        subject->writeLocked({"  ", "key"});
    }
    EXPECT_EQ(subject->current(), HermesBridgeSecretRead::missing());
    // A second storage object over the same keychain plants the damaged text. The subject sees it
    // at once because the value lives in the keychain, not in the object.
    HermesBridgeSecrets::makeStorage(home.path(), true, keychain)->write("not json");
    EXPECT_EQ(subject->storedValue(), std::nullopt);
    EXPECT_EQ(subject->presence(false, false), HermesSecretsPresence::missing);
    // An armed failure serves a single call, so it is armed again before each read.
    keychain.failNext(KeychainOperation::copy, -25308);
    EXPECT_EQ(subject->current(), HermesBridgeSecretRead::unavailable());
    keychain.failNext(KeychainOperation::copy, -25308);
    EXPECT_EQ(subject->presence(false, false), HermesSecretsPresence::unavailable);
    keychain.failNext(KeychainOperation::copy, -25308);
    // storedValue lets the keychain error out, where current and presence turn it into
    // unavailable. Callers of storedValue must therefore tell an exception from an empty result,
    // which means nothing usable is stored.
    EXPECT_THROW((void)subject->storedValue(), platform::KeychainError);
}

TEST_F(HermesSecrets, WhileALegacyLauncherMayRunTheFileIsTheAuthorityAndTheStoreFollows) {
    const auto subject = secrets();
    subject->write({"stored", std::nullopt});
    writeConfig(R"({"relayToken":" from-file ","apiKey":"k","port":8080})");
    EXPECT_EQ(subject->current(), HermesBridgeSecretRead::secret({"stored", std::nullopt})) << "no legacy launcher";
    legacyLoaded = true;
    EXPECT_EQ(subject->current(), HermesBridgeSecretRead::secret({"from-file", "k"}));
    // The call to current above had a side effect: it stored the trimmed value from the file. The
    // unrelated port member is ignored.
    EXPECT_EQ(subject->storedValue(), (Value{"from-file", "k"}));

    // A file without a valid token leaves the store to answer.
    writeConfig(R"({"relayToken":"  "})");
    EXPECT_EQ(subject->current(), HermesBridgeSecretRead::secret({"from-file", "k"}));

    // presence answers from the file, copying it only when importing.
    writeConfig(R"({"relayToken":"newer"})");
    // The store still holds a key at this point and would answer tokenAndAPIKey, so tokenOnly
    // shows that the file was asked.
    EXPECT_EQ(subject->presence(true, false), HermesSecretsPresence::tokenOnly);
    EXPECT_EQ(subject->storedValue(), (Value{"from-file", "k"}));
    EXPECT_EQ(subject->presence(true, true), HermesSecretsPresence::tokenOnly);
    // An import replaces the whole value. The old key "k" does not survive beside the new token,
    // because the file no longer has one.
    EXPECT_EQ(subject->storedValue(), (Value{"newer", std::nullopt}));
}

TEST_F(HermesSecrets, AnImportOverAStoreThatCannotBeReadStillWrites) {
    const auto subject = secrets();
    writeConfig(R"({"relayToken":"legacy"})");
    // The failed read means the import cannot compare old with new, so it writes anyway. The
    // failure is spent by then, and storedText can read the result.
    keychain.failNext(KeychainOperation::copy, -25308);
    EXPECT_EQ(subject->importLegacy(), (Value{"legacy", std::nullopt}));
    EXPECT_EQ(storedText(), R"({"relayToken":"legacy"})");
    // The same value again writes nothing; a failing write is ignored.
    const std::size_t calls = keychain.calls().size();
    EXPECT_EQ(subject->importLegacy(), (Value{"legacy", std::nullopt}));
    // The one extra call is the read that compares the stored value with the file's.
    EXPECT_EQ(keychain.calls().size(), calls + 1);
    writeConfig(R"({"relayToken":"changed"})");
    keychain.failNext(KeychainOperation::add, -25308);
    legacyLoaded = true;
    // The caller still gets the file's value when the copy into the store fails.
    EXPECT_EQ(subject->current(), HermesBridgeSecretRead::secret({"changed", std::nullopt}));
    // Nothing in the file: nothing imported.
    fs::remove(config);
    EXPECT_EQ(subject->importLegacy(), std::nullopt);
}

TEST_F(HermesSecrets, StrippingRemovesBothKeysAndLeavesOtherFilesAsTheyAre) {
    const auto subject = secrets();
    subject->stripFileSecrets();  // no file
    EXPECT_FALSE(fs::exists(config));

    // The odd spacing is deliberate: any parse and rewrite would change it, so equal bytes prove
    // that a file with neither key is left alone.
    const std::string without = "{ \"port\" : 8080,\n\"model\":\"m\"}";
    writeConfig(without);
    subject->stripFileSecrets();
    EXPECT_EQ(lumorra::testing::contentOf(config), std::vector<std::uint8_t>(without.begin(), without.end()));

    writeConfig(R"({"port":8080,"apiKey":"k","model":"m/1"})");
    subject->stripFileSecrets();
    // Once a key is removed the whole object is written anew, with sorted names, two-space
    // indents, escaped slashes and a final newline. The original layout is not kept.
    const std::string stripped = "{\n  \"model\": \"m\\/1\",\n  \"port\": 8080\n}\n";
    const auto after = lumorra::testing::contentOf(config);
    ASSERT_TRUE(after);
    EXPECT_EQ(std::string(after->begin(), after->end()), stripped);
    EXPECT_EQ(lumorra::testing::modeOf(config), 0600u);

    // Valid JSON that is not an object. Stripping throws and leaves the bytes as they were,
    // whereas legacyFileValue below just reports no value.
    writeConfig(R"(["relayToken"])");
    try {
        subject->stripFileSecrets();
        ADD_FAILURE() << "stripped";
    } catch (const BridgeCredentialSecretError& error) {
        EXPECT_EQ(error.which(), BridgeCredentialSecretError::Case::invalidFile);
    }
    EXPECT_EQ(lumorra::testing::contentOf(config), (std::vector<std::uint8_t>{'[', '"', 'r', 'e', 'l', 'a', 'y', 'T', 'o', 'k',
                                                                              'e', 'n', '"', ']'}));
    EXPECT_EQ(subject->legacyFileValue(), std::nullopt);
}

TEST_F(HermesSecrets, TheDevelopmentStoreAndTheLegacyTestOfEachBuild) {
    HermesBridgeSecrets development(home.path(), HermesBridgeSecrets::makeStorage(home.path(), false, keychain),
                                    HermesBridgeSecrets::makeLegacyLauncherDetector(home.path(), false));
    writeConfig(R"({"relayToken":"file"})");
    // Outside a production-signed build the file always counts.
    EXPECT_EQ(development.current(), HermesBridgeSecretRead::secret({"file", std::nullopt}));
    // The development store is a plain file under the home directory. It holds the token here
    // because current has just imported it from the config.
    const fs::path stored = home.path() / "Library/Application Support/Lumorra/Development/HermesBridge/credential";
    const auto bytes = lumorra::testing::contentOf(stored);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), R"({"relayToken":"file"})");

    // A production build asks launchd, then the property list, every time.
    std::optional<LaunchctlPrint> answer;
    int prints = 0;
    // The probe captures answer by reference, so each assignment below changes what the next
    // detector call is told.
    const auto detector = HermesBridgeSecrets::makeLegacyLauncherDetector(home.path(), true, [&](const std::string& label) {
        EXPECT_EQ(label, "ai.lumorra.hermes-bridge");
        ++prints;
        return answer;
    });
    EXPECT_FALSE(detector()) << "unknown to launchd, no list";
    answer = LaunchctlPrint{0, "gui/501/x = {\n\targuments = {\n\t\t/app\n\t\t--exec-agent\n\t\thermes-bridge\n\t}\n}\n"};
    EXPECT_FALSE(detector());
    answer = LaunchctlPrint{0, "gui/501/x = {\n\targuments = {\n\t\t/usr/bin/node\n\t\tmain.js\n\t}\n}\n"};
    EXPECT_TRUE(detector());
    // A non-zero exit status counts as no answer from launchd, so the property list decides, and
    // its node program makes the result legacy.
    answer = LaunchctlPrint{113, ""};
    const fs::path list = home.path() / "Library/LaunchAgents/ai.lumorra.hermes-bridge.plist";
    fs::create_directories(list.parent_path());
    std::ofstream(list) << "<plist version=\"1.0\"><dict><key>Program</key><string>/usr/bin/node</string></dict></plist>";
    EXPECT_TRUE(detector());
    // Four detector calls made four probes, so no earlier answer is reused.
    EXPECT_EQ(prints, 4);
}

TEST(HermesTransactionGate, BusyWhileATransactionRunsOrWaitsForItsCommit) {
    HermesTransactionGate gate;
    EXPECT_FALSE(gate.busy());
    // The tunnel's calls: two installs overlap, one ends, its commit is pending, then committed.
    gate.begin();
    gate.begin();
    gate.end();
    EXPECT_TRUE(gate.busy());
    gate.end();
    gate.setPending(true);
    // Both transactions have ended by now, so the pending flag alone keeps the gate busy.
    EXPECT_TRUE(gate.busy());
    gate.setPending(false);
    EXPECT_FALSE(gate.busy());
    // An extra end does not go below zero: the next transaction still counts.
    gate.end();
    gate.begin();
    // Had the extra end taken the count to -1, this begin would bring it to 0 and the gate would
    // look idle during a transaction.
    EXPECT_TRUE(gate.busy());
}

}  // namespace
}  // namespace lumorra::mackit
