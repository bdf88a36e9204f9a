#include "LumorraRemoteMac/identity/SystemHostKeychain.h"

#include "LumorraPlatform/keychain/KeychainError.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using lumorra::testing::KeychainCall;
using lumorra::testing::KeychainOperation;
using lumorra::testing::MemoryKeychain;
using platform::KeychainStatus;
using Bytes = std::vector<std::uint8_t>;
constexpr auto accessible = HostKeychainAccessibility::afterFirstUnlockThisDeviceOnly;

class SystemHostKeychainTest : public ::testing::Test {
protected:
    void run(boost::asio::awaitable<void> op) {
        std::exception_ptr failure;
        boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr error) { failure = error; });
        io.run();
        io.restart();
        if (failure) std::rethrow_exception(failure);
    }
    std::optional<Bytes> data(const std::string& account) {
        std::optional<Bytes> value;
        run([&]() -> boost::asio::awaitable<void> { 
            std::optional<HostKeychain::Bytes> read = co_await store.data(account);
            if (read) value = Bytes(read->begin(), read->end());
        }());
        return value;
    }

    boost::asio::io_context io;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    SystemHostKeychain store{"svc", keychain, io.get_executor()};
    platform::KeychainItem item{"svc", "acct", false};
};

TEST_F(SystemHostKeychainTest, ReadsAbsentAndDeletesWhatWasNeverWritten) {
    EXPECT_EQ(data("acct"), std::nullopt);
    run(store.remove("acct"));
}

TEST_F(SystemHostKeychainTest, AddsOneItemWithItsAccessibilityThenUpdatesIt) {
    run(store.setData({1}, "acct", accessible));
    run(store.setData({2}, "acct", accessible));
    EXPECT_EQ(data("acct"), Bytes{2});
    EXPECT_EQ(keychain->attributes(item)->accessibility, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    const std::vector<KeychainCall> expected{
        {KeychainOperation::update, item, KeychainStatus::itemNotFound},
        {KeychainOperation::add, item, KeychainStatus::success},
        {KeychainOperation::update, item, KeychainStatus::success},
        {KeychainOperation::copy, item, KeychainStatus::success},
    };
    EXPECT_EQ(keychain->calls(), expected);
}

TEST_F(SystemHostKeychainTest, FailsWithTheStatusOfAnUpdateItDoesNotAcceptWithoutAdding) {
    keychain->failNext(KeychainOperation::update, KeychainStatus::notAvailable);
    try {
        run(store.setData({1}, "acct", accessible));
        ADD_FAILURE() << "no error";
    } catch (const platform::KeychainError& error) {
        EXPECT_EQ(error.status(), KeychainStatus::notAvailable);
    }
    ASSERT_EQ(keychain->calls().size(), 1u);
    EXPECT_EQ(keychain->attributes(item), std::nullopt);
}

}  // namespace
}  // namespace lumorra::host
