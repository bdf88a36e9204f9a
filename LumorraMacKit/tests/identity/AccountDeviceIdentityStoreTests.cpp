/*
 * Checks how a device id is chosen and kept in two places, the account storage and a JSON mirror
 * file under the home. A valid machine id wins; after it come the stored id, the id in the mirror
 * and finally a new random one. The tests build a new store for each call over the same storage
 * and mirror, so a second call works from what the first one persisted. Some tests replace the
 * storage or delete the mirror midway to take one source away.
 */
#include "LumorraMacKit/identity/AccountDeviceIdentityStore.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/auth/MemoryAccountSessionStorage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace lumorra::mackit {
namespace {

using lumorra::testing::MemoryAccountSessionStorage;
using Store = AccountDeviceIdentityStore;

const std::string kMachineId(64, 'a');
const std::string kHardwareId = "computer-" + kMachineId;
// The digit count separates the two forms: 32 after the prefix for a random id, 64 for one made
// from a machine id.
const std::string kRandomForm = "computer-0123456789abcdef0123456789abcdef";

// Reads the exact bytes, so layout and the final line feed can be compared. A file that cannot be
// opened gives an empty string.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t modeOf(const std::filesystem::path& path) {
    // Zeroed first, so a failed stat yields mode 0 and the comparison fails instead of reading
    // garbage.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// The match covers the whole string, so a hardware id with its 64 digits does not pass as random.
bool isRandomForm(const std::string& id) { return std::regex_match(id, std::regex("computer-[0-9a-f]{32}")); }

class AccountDeviceIdentityStoreTest : public ::testing::Test {
protected:
    // Uses the storage member as it is at the time of the call, so a test that replaces it gets
    // the new one from the next store.
    Store store(std::optional<std::string> machineId) {
        return Store(storage, mirror, [machineId] { return machineId; });
    }
    // Parses the file instead of comparing text, which keeps most tests independent of the layout;
    // the last test pins that down.
    std::optional<std::string> mirrored() const {
        if (!std::filesystem::exists(mirror)) return std::nullopt;
        return core::parseStrictJson(fileText(mirror)).at("accountDeviceId").get<std::string>();
    }
    // The folder may not exist before a store has run. The temporary stream closes at the end of
    // its statement, so the text is on disk before the next read.
    void writeMirror(const std::string& text) {
        std::filesystem::create_directories(mirror.parent_path());
        std::ofstream(mirror) << text;
    }
    long storesOf(std::string_view key) const {
        const auto keys = storage->state().storedKeys;
        return std::count(keys.begin(), keys.end(), std::string(key));
    }

    lumorra::testing::TemporaryHome home;
    std::filesystem::path mirror = home.path() / ".lumorra" / "account-device.json";
    std::shared_ptr<MemoryAccountSessionStorage> storage = std::make_shared<MemoryAccountSessionStorage>();
};

TEST_F(AccountDeviceIdentityStoreTest, AMachineIdGivesTheHardwareFormStoredAndMirrored) {
    EXPECT_EQ(store(kMachineId).loadOrCreate(), (AccountDeviceIdentity{kHardwareId, std::nullopt}));
    EXPECT_EQ(storage->item(std::string(Store::currentKey)), kHardwareId);
    EXPECT_EQ(mirrored(), kHardwareId);
    EXPECT_EQ(storage->item(std::string(Store::previousKey)), std::nullopt);
}

// The first call replaces the random id with the hardware id and moves the old one to previousKey.
// The second finds the hardware id already current, returns the same pair and must not write
// previousKey again.
TEST_F(AccountDeviceIdentityStoreTest, TheSwitchToTheHardwareIdKeepsTheEarlierIdOnce) {
    storage->setItem(std::string(Store::currentKey), kRandomForm);
    const AccountDeviceIdentity expected{kHardwareId, kRandomForm};
    EXPECT_EQ(store(kMachineId).loadOrCreate(), expected);
    EXPECT_EQ(storage->item(std::string(Store::previousKey)), kRandomForm);
    EXPECT_EQ(store(kMachineId).loadOrCreate(), expected);
    EXPECT_EQ(storesOf(Store::previousKey), 1);
}

// An earlier id is kept only if it was this computer's own random one. The import mark says it
// came from the mirror, and 64 digits say it was already a hardware id, even one from another
// machine.
TEST_F(AccountDeviceIdentityStoreTest, NothingIsKeptAsEarlierAfterAnImportOrForAHardwareFormId) {
    storage->setItem(std::string(Store::currentKey), kRandomForm);
    storage->setItem(std::string(Store::sharedImportKey), "1");
    EXPECT_EQ(store(kMachineId).loadOrCreate(), (AccountDeviceIdentity{kHardwareId, std::nullopt}));
    EXPECT_EQ(storesOf(Store::previousKey), 0);

    // Fresh storage drops the import mark and the write count, so the second case rests on the
    // form of the id alone.
    storage = std::make_shared<MemoryAccountSessionStorage>();
    storage->setItem(std::string(Store::currentKey), "computer-" + std::string(64, 'b'));
    EXPECT_EQ(store(kMachineId).loadOrCreate(), (AccountDeviceIdentity{kHardwareId, std::nullopt}));
    EXPECT_EQ(storesOf(Store::previousKey), 0);
}

TEST_F(AccountDeviceIdentityStoreTest, OnlyLowerCaseSixtyFourDigitMachineIdsCount) {
    storage->setItem(std::string(Store::currentKey), "stored-id");
    // Each value breaks one rule: upper case, one digit short, one too many, a letter beyond f,
    // and empty. All are treated like a missing machine id, so the stored id stays.
    for (const std::string& machineId : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                         std::string(63, 'a') + "g", std::string()}) {
        SCOPED_TRACE(machineId);
        EXPECT_EQ(store(machineId).loadOrCreate(), (AccountDeviceIdentity{"stored-id", std::nullopt}));
    }
    EXPECT_EQ(store(std::nullopt).loadOrCreate().id, "stored-id");
    EXPECT_EQ(mirrored(), "stored-id");  // a stored id rewrites the mirror
}

// The limit is 256 characters, not bytes or code points: the accented id has 768 bytes and 512
// code points and passes, while 257 plain letters fail.
TEST_F(AccountDeviceIdentityStoreTest, IdsAreCountedInUserPerceivedCharacters) {
    std::string accented;
    for (int i = 0; i < 256; ++i) accented += "e\u0301";  // 256 characters of three bytes each
    storage->setItem(std::string(Store::currentKey), accented);
    EXPECT_EQ(store(std::nullopt).loadOrCreate().id, accented);

    storage->setItem(std::string(Store::currentKey), std::string(257, 'x'));
    // Written after the first load, which had put the accented id into the mirror; otherwise the
    // import would find that one.
    writeMirror(R"({"accountDeviceId":"from-the-mirror"})");
    EXPECT_EQ(store(std::nullopt).loadOrCreate(), (AccountDeviceIdentity{"from-the-mirror", std::nullopt}));
    EXPECT_EQ(storage->item(std::string(Store::currentKey)), "from-the-mirror");
    // This mark is what later stops an imported id from being kept as an earlier id.
    EXPECT_EQ(storage->item(std::string(Store::sharedImportKey)), "1");
    EXPECT_EQ(fileText(mirror), R"({"accountDeviceId":"from-the-mirror"})");  // not rewritten
}

// One value that is not text spoils the whole mirror, even beside a usable id. The store then
// makes a random id, writes it to both places and sets no import mark.
TEST_F(AccountDeviceIdentityStoreTest, AMirrorWithAnyOtherValueThanTextsIsNotImported) {
    for (const std::string& text : {std::string(R"({"accountDeviceId":"x","n":1})"), std::string(R"(["x"])"),
                                    std::string(R"({"accountDeviceId":""})"), std::string("{not json")}) {
        SCOPED_TRACE(text);
        writeMirror(text);
        // Without new storage, the id stored by the previous row would be used and this row's
        // mirror would never be tried.
        storage = std::make_shared<MemoryAccountSessionStorage>();
        const AccountDeviceIdentity identity = store(std::nullopt).loadOrCreate();
        EXPECT_TRUE(isRandomForm(identity.id)) << identity.id;
        EXPECT_EQ(mirrored(), identity.id);
        EXPECT_EQ(storage->item(std::string(Store::currentKey)), identity.id);
        EXPECT_EQ(storage->item(std::string(Store::sharedImportKey)), std::nullopt);
    }
}

TEST_F(AccountDeviceIdentityStoreTest, ReadingTheMirrorAloneNeverCreatesOne) {
    EXPECT_EQ(Store::readSharedFile(mirror), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(mirror));
    writeMirror(R"({"accountDeviceId":")" + kRandomForm + R"("})");
    EXPECT_EQ(Store::readSharedFile(mirror), kRandomForm);
    writeMirror(R"({"accountDeviceId":""})");
    EXPECT_EQ(Store::readSharedFile(mirror), std::nullopt);
}

// The remote host's agent probe names this computer by what this reader takes from the mirror.
TEST_F(AccountDeviceIdentityStoreTest, TheMirrorReaderTakesAnObjectOfTextsWithAnIdOfOneTo256Characters) {
    std::string accented;
    for (int i = 0; i < 256; ++i) accented += "e\u0301";
    // Both sides of each limit are covered. One more "e" after the accented id makes 257
    // characters. In the last row the padding alone equals the byte limit, so the JSON around it
    // pushes the file over, although its id is valid.
    const struct {
        std::string text;
        std::optional<std::string> id;
    } cases[] = {
        {R"({"accountDeviceId":"device-1","other":"x"})", "device-1"},
        {R"({"accountDeviceId":")" + std::string(256, 'a') + R"("})", std::string(256, 'a')},
        {R"({"accountDeviceId":")" + std::string(257, 'a') + R"("})", std::nullopt},
        {R"({"accountDeviceId":")" + accented + R"("})", accented},  // 768 bytes, 256 characters
        {R"({"accountDeviceId":")" + accented + R"(e"})", std::nullopt},
        {R"({"accountDeviceId":""})", std::nullopt},
        {R"({"accountDeviceId":"d","n":1})", std::nullopt},
        {R"({"other":"d"})", std::nullopt},
        {R"(["device-1"])", std::nullopt},
        {"not json", std::nullopt},
        {R"({"accountDeviceId":"d","pad":")" + std::string(Store::maximumSharedFileBytes, 'p') + R"("})", std::nullopt},
    };
    for (const auto& c : cases) {
        writeMirror(c.text);
        EXPECT_EQ(Store::readSharedFile(mirror), c.id) << c.text.substr(0, 60);
    }
    // The path must be free before the link can be created there. The link's target holds an id
    // the first row accepts, so the refusal comes from the link itself.
    std::filesystem::remove(mirror);
    EXPECT_EQ(Store::readSharedFile(mirror), std::nullopt);
    std::ofstream(home.path() / "elsewhere.json") << R"({"accountDeviceId":"device-1"})";
    std::filesystem::create_symlink(home.path() / "elsewhere.json", mirror);
    EXPECT_EQ(Store::readSharedFile(mirror), std::nullopt) << "a link is not followed";
}

// Storage errors must not surface. The hardware id still reaches the mirror, and the next call,
// without a machine id, reads it from there.
TEST_F(AccountDeviceIdentityStoreTest, AStoreThatFailsEveryCallStillYieldsAnId) {
    storage->failEverything();
    EXPECT_EQ(store(kMachineId).loadOrCreate(), (AccountDeviceIdentity{kHardwareId, std::nullopt}));
    EXPECT_EQ(store(std::nullopt).loadOrCreate().id, kHardwareId);  // from the mirror
    // With the mirror gone too, no source is left and a random id has to be made.
    std::filesystem::remove(mirror);
    const AccountDeviceIdentity random = store(std::nullopt).loadOrCreate();
    EXPECT_TRUE(isRandomForm(random.id)) << random.id;
    EXPECT_EQ(mirrored(), random.id);
    std::filesystem::remove(mirror);
    // Built directly because store() passes the fixture's storage; a null storage must also still
    // yield an id.
    EXPECT_TRUE(isRandomForm(Store(nullptr, mirror, [] { return std::nullopt; }).loadOrCreate().id));
}

// Other readers share this file, so its bytes are fixed. The test does not call writeMirror, so
// the modes checked are not those of a file it made itself.
TEST_F(AccountDeviceIdentityStoreTest, TheMirrorIsOneIndentedObjectEndingInALineFeedOwnerOnly) {
    store(kMachineId).loadOrCreate();
    EXPECT_EQ(fileText(mirror), "{\n  \"accountDeviceId\": \"" + kHardwareId + "\"\n}\n");
    EXPECT_EQ(modeOf(mirror), 0600u);
    EXPECT_EQ(modeOf(mirror.parent_path()), 0700u);
}

}  // namespace
}  // namespace lumorra::mackit
