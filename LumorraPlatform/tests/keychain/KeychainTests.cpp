#include "LumorraPlatform/keychain/SystemKeychain.h"

#include "LumorraCore/testing/FileInspection.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using lumorra::platform::Keychain;
using lumorra::platform::KeychainAccessibility;
using lumorra::platform::KeychainAttributes;
using lumorra::platform::KeychainCopyResult;
using lumorra::platform::KeychainItem;
using lumorra::platform::KeychainStatus;
using lumorra::platform::PlatformPaths;
using lumorra::platform::SystemKeychain;
using lumorra::testing::KeychainCall;
using lumorra::testing::KeychainOperation;
using lumorra::testing::MemoryKeychain;
using lumorra::testing::modeOf;
using lumorra::testing::namesIn;
using Bytes = std::vector<std::uint8_t>;

namespace {

const KeychainItem item{"com.example.service.v1", "account"};
const Bytes first{1, 2, 3};
const Bytes second{9};

class KeychainForms : public ::testing::TestWithParam<const char*> {
protected:
    lumorra::testing::TemporaryHome home;
    PlatformPaths paths = lumorra::testing::pathsIn(home);
    std::unique_ptr<Keychain> keychain = make();

    std::unique_ptr<Keychain> make() {
        if (std::string(GetParam()) == "memory") return std::make_unique<MemoryKeychain>();
        return std::make_unique<SystemKeychain>(paths);
    }
};

class SystemKeychainTest : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    PlatformPaths paths = lumorra::testing::pathsIn(home);
    SystemKeychain keychain{paths};
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Forms, KeychainForms, ::testing::Values("system", "memory"));

TEST_P(KeychainForms, AnswersThePlatformsStatusForEachStepOfAnItemsLife) {
    EXPECT_EQ(keychain->copy(item), (KeychainCopyResult{KeychainStatus::itemNotFound, {}}));
    EXPECT_EQ(keychain->update(item, first), KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain->copy(item).status, KeychainStatus::itemNotFound) << "update created the item";
    EXPECT_EQ(keychain->remove(item), KeychainStatus::itemNotFound);

    EXPECT_EQ(keychain->add(item, first, {}), KeychainStatus::success);
    EXPECT_EQ(keychain->add(item, second, {}), KeychainStatus::duplicateItem);
    EXPECT_EQ(keychain->copy(item), (KeychainCopyResult{KeychainStatus::success, first}));
    EXPECT_EQ(keychain->update(item, second), KeychainStatus::success);
    EXPECT_EQ(keychain->copy(item), (KeychainCopyResult{KeychainStatus::success, second}));

    EXPECT_EQ(keychain->remove(item), KeychainStatus::success);
    EXPECT_EQ(keychain->copy(item).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain->remove(item), KeychainStatus::itemNotFound);
}

TEST_P(KeychainForms, KeepsItemsApartByServiceAndAccount) {
    const KeychainItem items[] = {{"s", "a"}, {"s", "b"}, {"t", "a"}, {"", ""}, {"s.a", ""}, {"", "s.a"}};
    std::uint8_t n = 0;
    for (const auto& each : items) EXPECT_EQ(keychain->add(each, Bytes{n++}, {}), KeychainStatus::success);
    n = 0;
    for (const auto& each : items) EXPECT_EQ(keychain->copy(each).data, Bytes{n++}) << each.service << "/" << each.account;
    EXPECT_EQ(keychain->add({"e", "empty"}, Bytes{}, {}), KeychainStatus::success);
    EXPECT_EQ(keychain->copy({"e", "empty"}), (KeychainCopyResult{KeychainStatus::success, {}}));
}

TEST_F(SystemKeychainTest, KeepsItemsAsOwnerOnlyFilesWhoseNamesNoTextCanSteer) {
    const KeychainItem hostile{"../../escape", "/etc/passwd"};
    ASSERT_EQ(keychain.add(hostile, first, {}), KeychainStatus::success);
    ASSERT_EQ(keychain.add(item, first, {}), KeychainStatus::success);
    ASSERT_EQ(keychain.update(item, second), KeychainStatus::success);

    EXPECT_EQ(keychain.folder(), paths.keychains() / "lumorra");
    EXPECT_EQ(keychain.fileOf(hostile).parent_path(), keychain.folder());
    EXPECT_EQ(modeOf(keychain.folder()), 0700u);
    std::vector<std::string> expected{keychain.fileOf(hostile).filename(), keychain.fileOf(item).filename()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(keychain.folder()), expected) << "only the items, no temporaries";
    for (const auto& name : expected) EXPECT_EQ(modeOf(keychain.folder() / name), 0600u);
}

TEST_F(SystemKeychainTest, MakesAWideFolderOwnerOnlyAgainAndRefusesALinkedOne) {
    fs::create_directories(keychain.folder());
    fs::permissions(keychain.folder(), fs::perms(0755));
    ASSERT_EQ(keychain.add(item, first, {}), KeychainStatus::success);
    EXPECT_EQ(modeOf(keychain.folder()), 0700u);

    fs::rename(keychain.folder(), home.path() / "moved");
    fs::create_directory_symlink(home.path() / "moved", keychain.folder());
    EXPECT_EQ(keychain.add({"s", "new"}, first, {}), KeychainStatus::notAvailable);
    EXPECT_FALSE(fs::exists(home.path() / "moved" / keychain.fileOf({"s", "new"}).filename()));
    // Nor is an item behind the link read, replaced or removed.
    EXPECT_EQ(keychain.copy(item), (KeychainCopyResult{KeychainStatus::notAvailable, {}}));
    EXPECT_EQ(keychain.update(item, second), KeychainStatus::notAvailable);
    EXPECT_EQ(keychain.remove(item), KeychainStatus::notAvailable);
    fs::remove(keychain.folder());
    fs::rename(home.path() / "moved", keychain.folder());
    EXPECT_EQ(keychain.copy(item), (KeychainCopyResult{KeychainStatus::success, first}));

    // A folder others may write into is not read until a write makes it owner-only again.
    fs::permissions(keychain.folder(), fs::perms(0777));
    EXPECT_EQ(keychain.copy(item).status, KeychainStatus::notAvailable);
    EXPECT_EQ(keychain.update(item, second), KeychainStatus::notAvailable);
    EXPECT_EQ(keychain.add({"s", "new"}, first, {}), KeychainStatus::success);
    EXPECT_EQ(modeOf(keychain.folder()), 0700u);
    EXPECT_EQ(keychain.copy(item), (KeychainCopyResult{KeychainStatus::success, first}));
}

TEST_F(SystemKeychainTest, RefusesAnItemThatIsALinkOrNoRegularFile) {
    ASSERT_EQ(keychain.add(item, first, {}), KeychainStatus::success);
    const fs::path file = keychain.fileOf(item);
    fs::remove(file);
    fs::create_symlink(home.path() / "target", file);
    std::ofstream(home.path() / "target") << "x";
    EXPECT_EQ(keychain.copy(item).status, KeychainStatus::notAvailable);
    EXPECT_EQ(keychain.update(item, second), KeychainStatus::notAvailable);
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(keychain.copy(item).status, KeychainStatus::io) << "a FIFO does not hold the read";
}

TEST_F(SystemKeychainTest, HasNoDataProtectionKeychainAsAnUnsignedProgram) {
    KeychainItem protectedItem = item;
    protectedItem.dataProtection = true;
    EXPECT_EQ(keychain.add(protectedItem, first, {}), KeychainStatus::missingEntitlement);
    EXPECT_EQ(keychain.copy(protectedItem).status, KeychainStatus::missingEntitlement);
    EXPECT_EQ(keychain.update(protectedItem, first), KeychainStatus::missingEntitlement);
    EXPECT_EQ(keychain.remove(protectedItem), KeychainStatus::missingEntitlement);
    EXPECT_FALSE(fs::exists(keychain.folder()));
}

TEST(MemoryKeychain, KeepsTheDataProtectionKeychainApartAndTheAttributesOfAnAdd) {
    MemoryKeychain keychain;
    KeychainItem protectedItem = item;
    protectedItem.dataProtection = true;
    KeychainAttributes attributes{KeychainAccessibility::afterFirstUnlockThisDeviceOnly, "a label"};
    EXPECT_EQ(keychain.add(protectedItem, first, attributes), KeychainStatus::success);
    EXPECT_EQ(keychain.copy(item).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.attributes(protectedItem), attributes);
    EXPECT_EQ(keychain.attributes(item), std::nullopt);
}

TEST(MemoryKeychain, AnswersAForcedStatusForTheNextCallsOfOneOperationAndChangesNothing) {
    MemoryKeychain keychain;
    keychain.failNext(KeychainOperation::add, KeychainStatus::notAvailable, 2);
    keychain.failNext(KeychainOperation::add, KeychainStatus::missingEntitlement);
    EXPECT_EQ(keychain.add(item, first, {}), KeychainStatus::notAvailable);
    EXPECT_EQ(keychain.copy(item).status, KeychainStatus::itemNotFound) << "copy is not forced and nothing was added";
    EXPECT_EQ(keychain.add(item, first, {}), KeychainStatus::notAvailable);
    EXPECT_EQ(keychain.add(item, first, {}), KeychainStatus::missingEntitlement);
    EXPECT_EQ(keychain.add(item, first, {}), KeychainStatus::success);

    keychain.failNext(KeychainOperation::copy, -128);
    keychain.failNext(KeychainOperation::update, KeychainStatus::io);
    keychain.failNext(KeychainOperation::remove, KeychainStatus::io);
    EXPECT_EQ(keychain.copy(item), (KeychainCopyResult{-128, {}}));
    EXPECT_EQ(keychain.update(item, second), KeychainStatus::io);
    EXPECT_EQ(keychain.remove(item), KeychainStatus::io);
    EXPECT_EQ(keychain.copy(item), (KeychainCopyResult{KeychainStatus::success, first}));

    const std::vector<KeychainCall> expected{
        {KeychainOperation::add, item, KeychainStatus::notAvailable},
        {KeychainOperation::copy, item, KeychainStatus::itemNotFound},
        {KeychainOperation::add, item, KeychainStatus::notAvailable},
        {KeychainOperation::add, item, KeychainStatus::missingEntitlement},
        {KeychainOperation::add, item, KeychainStatus::success},
        {KeychainOperation::copy, item, -128},
        {KeychainOperation::update, item, KeychainStatus::io},
        {KeychainOperation::remove, item, KeychainStatus::io},
        {KeychainOperation::copy, item, KeychainStatus::success},
    };
    EXPECT_EQ(keychain.calls(), expected);
}
