/*
 * Drives the identity store through its whole path: look in the cache, read the keychain item,
 * restore the key from its record or make and store a new one, then hand out a signer. The fixture
 * puts the store over an in-memory keychain and a scripted key factory, both of which the tests
 * keep hold of to plant records, inject failures and inspect what was written. Coroutines are run
 * to their end on the fixture's own io_context, so each helper call is synchronous. The last test
 * swaps in the file-backed keychain and the software factory to show that a key outlives the store
 * that made it.
 */
#include "LumorraNetwork/identity/NetworkIdentityStore.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraNetwork/identity/NetworkIdentityError.h"
#include "LumorraNetwork/identity/NetworkIdentityProof.h"
#include "LumorraNetwork/identity/NetworkKeyRecord.h"
#include "LumorraNetwork/identity/NetworkLoginKeychain.h"
#include "LumorraNetwork/identity/SoftwareNetworkKeyFactory.h"
#include "LumorraPlatform/keychain/SystemKeychain.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"
#include "tests/support/ScriptedNetworkKeyFactory.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace lumorra::network {
namespace {

using lumorra::testing::KeychainOperation;
using lumorra::testing::MemoryKeychain;
using lumorra::testing::TestTask;
using testing::ScriptedNetworkKeyFactory;

const std::string service(NetworkLoginKeychain::agentService);

// The leading :: is needed: inside lumorra, a bare testing finds the project's own namespace
// before GoogleTest's.
class NetworkIdentityStoreTest : public ::testing::Test {
protected:
    // The log callback keeps a pointer to the fixture, so a store made here must not log after the
    // fixture is gone.
    std::shared_ptr<NetworkIdentityStore> makeStore(std::shared_ptr<platform::Keychain> platformKeychain) {
        return std::make_shared<NetworkIdentityStore>(
            std::make_shared<NetworkLoginKeychain>(std::move(platformKeychain), service), factory,
            [this](std::string_view line) {
                std::scoped_lock hold(logMutex);
                // Makes an owned string, since the view need not stay valid once the callback
                // returns.
                logLines.emplace_back(line);
            },
            io.get_executor());
    }

    // Starts the coroutine on io and runs until no work is left. A coroutine still waiting at that
    // point fails the done() check. An error inside it comes out of this call as an exception,
    // which failure() and the forget test rely on.
    template <class T>
    T run(core::asio::awaitable<T> op) {
        TestTask<T> task(io.get_executor(), std::move(op));
        // An io_context that ran out of work stays stopped, and run() would then return at once.
        // Without the restart a second call in the same test would never make progress.
        io.restart();
        io.run();
        EXPECT_TRUE(task.done());
        // A void task has no value to fetch, so its error has to be rethrown by hand.
        if constexpr (std::is_void_v<T>) {
            if (task.error()) std::rethrow_exception(task.error());
        } else {
            return std::move(task.value());
        }
    }
    std::shared_ptr<const NetworkSigner> signer(const std::string& accountId) { return run(store->signer(accountId)); }
    // The error a call for the account ends with.
    std::optional<NetworkIdentityError> failure(const std::string& accountId) {
        // Gives nullopt when the call succeeds, which compares unequal to any expected error. An
        // exception of another type is not caught and fails the test.
        try {
            signer(accountId);
        } catch (const NetworkIdentityError& error) {
            return error;
        }
        return std::nullopt;
    }

    // Derives the account name with the store's own function, so the tests address the very item
    // the store uses.
    platform::KeychainItem itemOf(const std::string& accountId) const {
        return {service, NetworkIdentityStore::account(accountId), false};
    }
    // Makes a keychain copy call of its own, which adds to callCount() and would use up a copy
    // failure set with failNext. Take counts after it and trigger the failure before it.
    std::optional<std::vector<std::uint8_t>> stored(const std::string& accountId) {
        platform::KeychainCopyResult result = memory->copy(itemOf(accountId));
        if (result.status != platform::KeychainStatus::success) return std::nullopt;
        return result.data;
    }
    // Writes the bytes as given, without NetworkKeyRecord, so that records it would never encode
    // can be planted.
    void putRecord(const std::string& accountId, std::string_view bytes) {
        memory->add(itemOf(accountId), std::vector<std::uint8_t>(bytes.begin(), bytes.end()), {});
    }
    std::size_t callCount() const { return memory->calls().size(); }

    boost::asio::io_context io;
    std::shared_ptr<ScriptedNetworkKeyFactory> factory = std::make_shared<ScriptedNetworkKeyFactory>();
    std::shared_ptr<MemoryKeychain> memory = std::make_shared<MemoryKeychain>();
    // Must stay below io, factory and memory: members are initialised in the order of declaration
    // and makeStore uses these three.
    std::shared_ptr<NetworkIdentityStore> store = makeStore(memory);
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

TEST_F(NetworkIdentityStoreTest, AccountIsTheFirstHalfOfTheIdsDigest) {
    // The SHA-256 digest of "abc" has 32 bytes; its first 16 give these 32 hex digits.
    EXPECT_EQ(NetworkIdentityStore::account("abc"), "ba7816bf8f01cfea414140de5dae2223");
}

TEST_F(NetworkIdentityStoreTest, WithoutAnEnclaveMakesAStoredSoftwareKeyAndCachesIt) {
    const auto first = signer("acct-a");
    EXPECT_EQ(first->keyKind(), NetworkKeyKind::software);
    EXPECT_EQ(logLines, std::vector<std::string>{"key_kind=software reason=secure_enclave_unavailable"});
    // A software key has just been made, so this counter leaves software keys out and shows that
    // the enclave was not tried.
    EXPECT_EQ(factory->creates(), 0);

    const NetworkKeyRecord record = NetworkKeyRecord::decode(*stored("acct-a"));
    EXPECT_EQ(record.kind, NetworkKeyKind::software);
    EXPECT_EQ(record.key.size(), 32u);
    const auto added = memory->attributes(itemOf("acct-a"));
    // Asserted because the lines below dereference it.
    ASSERT_TRUE(added);
    EXPECT_EQ(added->label, "Lumorra network device key");
    EXPECT_EQ(added->accessibility, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);

    // The second call is served from the cache: no keychain call at all.
    const std::size_t calls = callCount();
    // Compares the pointers: the same signer object comes back, not just an equal key.
    EXPECT_EQ(signer("acct-a"), first);
    EXPECT_EQ(callCount(), calls);

    // Another account has its own item and key.
    const auto second = signer("acct-b");
    EXPECT_NE(second->keyId(), first->keyId());
    EXPECT_TRUE(stored("acct-b"));
}

TEST_F(NetworkIdentityStoreTest, UsesTheEnclaveWhenItHasOneAndFallsBackWhenItRefuses) {
    // The store shares this factory, so a flag set here takes effect on its next call without
    // building a new store.
    factory->enclaveAvailable = true;
    EXPECT_EQ(signer("enclave")->keyKind(), NetworkKeyKind::secureEnclave);
    EXPECT_EQ(NetworkKeyRecord::decode(*stored("enclave")).kind, NetworkKeyKind::secureEnclave);
    EXPECT_TRUE(logLines.empty());

    factory->enclaveFails = true;
    // Uses a new account, since "enclave" already has a cached signer and would not reach the
    // factory's failure.
    EXPECT_EQ(signer("refused")->keyKind(), NetworkKeyKind::software);
    EXPECT_EQ(logLines, std::vector<std::string>{"key_kind=software reason=secure_enclave_create_failed"});
}

TEST_F(NetworkIdentityStoreTest, ARecordThatDoesNotRestoreFailsAndStaysAsItWas) {
    // The first five are refused while the record is decoded. The last two decode well and fail
    // when the factory is asked for a key, yet end in the same error.
    const std::vector<std::string> records = {
        R"({"v":2,"kind":"software","key":"AAAA"})",
        R"({"v":1,"kind":"hardware","key":"AAAA"})",
        R"({"v":1,"kind":"software","key":"AAA="})",
        R"({"v":1,"kind":"software","key":"AA+A"})",
        "not json",
        // Decodes, but makes no key.
        R"({"v":1,"kind":"software","key":""})",
        // An enclave key of another machine.
        R"({"v":1,"kind":"secure_enclave","key":"b3RoZXI"})",
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        // A separate account for each record keeps an earlier row's item or cached state out of
        // the next.
        const std::string accountId = "acct-" + std::to_string(i);
        putRecord(accountId, records[i]);
        EXPECT_EQ(failure(accountId), NetworkIdentityError::invalidRecord()) << records[i];
        EXPECT_EQ(stored(accountId), std::vector<std::uint8_t>(records[i].begin(), records[i].end())) << records[i];
        // Not repaired: the next call fails the same way.
        EXPECT_EQ(failure(accountId), NetworkIdentityError::invalidRecord()) << records[i];
    }
    // Making a software key in place of a bad record would have left a key_kind line here.
    EXPECT_TRUE(logLines.empty());
}

TEST_F(NetworkIdentityStoreTest, AFailedReadCreatesNothing) {
    // A read that fails says nothing about whether a key exists. Taking it for a missing item
    // would give the device a new identity over a passing keychain error.
    memory->failNext(KeychainOperation::copy, -25293);
    EXPECT_EQ(failure("acct"), NetworkIdentityError::keychain(-25293));
    EXPECT_FALSE(stored("acct"));
    EXPECT_TRUE(logLines.empty());
}

TEST_F(NetworkIdentityStoreTest, ANewKeyThatCannotBeStoredIsNotKept) {
    // The read finds no item and a key is made, but the add fails. Had the signer been cached
    // anyway, it would work until the process ended and then be lost.
    memory->failNext(KeychainOperation::add, -34018);
    EXPECT_EQ(failure("acct"), NetworkIdentityError::keychain(-34018));
    EXPECT_FALSE(stored("acct"));
    // The next call starts again from the read and stores a key this time.
    const auto made = signer("acct");
    EXPECT_EQ(made->keyId(), NetworkIdentityProof::keyId(made->publicKey()));
    EXPECT_TRUE(stored("acct"));

    // A new key the factory cannot restore is neither written nor cached.
    factory->refuseSignerOnce = true;
    // The read finds nothing here too, but the new key fails before the write, so the error is the
    // record's and not a keychain status.
    EXPECT_EQ(failure("other"), NetworkIdentityError::invalidRecord());
    EXPECT_FALSE(stored("other"));
}

TEST_F(NetworkIdentityStoreTest, ForgetDropsTheKeySoTheNextCallMakesANewOne) {
    const std::string before = signer("acct")->keyId();
    run(store->forget("acct"));
    EXPECT_FALSE(stored("acct"));
    // Fails if forget removed the item but left the cached signer, as the old key would then be
    // returned.
    EXPECT_NE(signer("acct")->keyId(), before);

    memory->failNext(KeychainOperation::remove, -25291);
    try {
        run(store->forget("acct"));
        // Without this a forget that swallowed the keychain's error would skip the catch and pass
        // unnoticed.
        ADD_FAILURE() << "forget succeeded";
    } catch (const NetworkIdentityError& error) {
        EXPECT_EQ(error, NetworkIdentityError::keychain(-25291));
    }
}

TEST_F(NetworkIdentityStoreTest, ALaterProcessRestoresTheSameKeyFromTheKeychainFiles) {
    lumorra::testing::TemporaryHome home;
    const platform::PlatformPaths paths(home.path(), home.sharedRoot(), home.temporaryRoot());
    auto soft = std::make_shared<SoftwareNetworkKeyFactory>();
    // Builds a new keychain and a new store with an empty cache on each call. Key material can
    // pass from one to the next through the files under paths.
    const auto storeOver = [&] {
        return std::make_shared<NetworkIdentityStore>(
            std::make_shared<NetworkLoginKeychain>(std::make_shared<platform::SystemKeychain>(paths), service), soft,
            nullptr, io.get_executor());
    };
    // Replaces the fixture's store so that the signer() helper goes through this one.
    store = storeOver();
    const auto first = signer("acct");
    store = storeOver();
    const auto again = signer("acct");
    EXPECT_EQ(again->keyId(), first->keyId());
    EXPECT_EQ(again->publicKey(), first->publicKey());
    const std::vector<std::uint8_t> message{1, 2, 3};
    // Signs with the restored key and verifies with the first public key, which proves that the
    // private half came back too. Signatures are not compared directly, as ECDSA may give a
    // different one each time.
    EXPECT_TRUE(NetworkIdentityProof::verify(first->publicKey(), message, again->sign(message)));
}

}  // namespace
}  // namespace lumorra::network
