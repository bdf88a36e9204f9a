/*
 * Checks how the login keychain turns read, write and remove into platform keychain calls, and
 * which statuses it absorbs. The memory keychain records the calls it gets, so the tests can
 * compare their exact order, and it can be told to fail the next call of one kind. A missing item
 * is an ordinary outcome; other failures come out as an error carrying the status.
 */
#include "LumorraNetwork/identity/NetworkLoginKeychain.h"

#include "LumorraNetwork/identity/NetworkIdentityError.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include <gtest/gtest.h>

namespace lumorra::network {
namespace {

using lumorra::testing::KeychainOperation;
using lumorra::testing::MemoryKeychain;
using platform::KeychainStatus;

class NetworkLoginKeychainTest : public ::testing::Test {
protected:
    std::shared_ptr<MemoryKeychain> memory = std::make_shared<MemoryKeychain>();
    NetworkLoginKeychain keychain{memory, "svc"};
    const std::vector<std::uint8_t> one{1}, two{2};

    // Gives success when nothing is thrown, so a swallowed failure shows up as a wrong status.
    template <class Fn>
    std::int32_t statusOf(Fn fn) {
        try {
            fn();
        } catch (const NetworkIdentityError& error) {
            EXPECT_EQ(error.kind(), NetworkIdentityFault::keychain);
            return error.status();
        }
        return KeychainStatus::success;
    }
};

TEST_F(NetworkLoginKeychainTest, WriteUpdatesAndAddsOnlyWhenTheItemIsMissing) {
    EXPECT_EQ(keychain.read("a"), std::nullopt);
    keychain.write(one, "a");
    keychain.write(two, "a");
    EXPECT_EQ(keychain.read("a"), core::SecretBytes{2});

    const platform::KeychainItem item{"svc", "a", false};
    // In order: the first read misses, the first write tries an update and falls back to an add,
    // the second write needs just its update, and the last read finds the item.
    std::vector<lumorra::testing::KeychainCall> expected = {
        {KeychainOperation::copy, item, KeychainStatus::itemNotFound},
        {KeychainOperation::update, item, KeychainStatus::itemNotFound},
        {KeychainOperation::add, item, KeychainStatus::success},
        {KeychainOperation::update, item, KeychainStatus::success},
        {KeychainOperation::copy, item, KeychainStatus::success},
    };
    EXPECT_EQ(memory->calls(), expected);

    keychain.remove("a");
    // Removing an item that is already gone is no error.
    keychain.remove("a");
    EXPECT_EQ(keychain.read("a"), std::nullopt);
}

TEST_F(NetworkLoginKeychainTest, OtherStatusesFailWithThem) {
    memory->failNext(KeychainOperation::copy, -25293);
    EXPECT_EQ(statusOf([&] { keychain.read("a"); }), -25293);
    memory->failNext(KeychainOperation::update, KeychainStatus::notAvailable);
    EXPECT_EQ(statusOf([&] { keychain.write(one, "a"); }), KeychainStatus::notAvailable);
    // Depends on the step before having stored nothing. Had the write gone on to add after
    // notAvailable, "a" would exist, the update would succeed and this add would not be reached.
    memory->failNext(KeychainOperation::add, KeychainStatus::duplicateItem);
    EXPECT_EQ(statusOf([&] { keychain.write(one, "a"); }), KeychainStatus::duplicateItem);
    memory->failNext(KeychainOperation::remove, KeychainStatus::io);
    EXPECT_EQ(statusOf([&] { keychain.remove("a"); }), KeychainStatus::io);
    EXPECT_EQ(keychain.read("a"), std::nullopt);
}

}  // namespace
}  // namespace lumorra::network
