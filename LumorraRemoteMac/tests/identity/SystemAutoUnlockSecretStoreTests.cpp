#include "LumorraRemoteMac/identity/SystemAutoUnlockSecretStore.h"
#include "LumorraRemoteMac/identity/SystemHostKeychain.h"

#include "LumorraCore/text/Base64.h"
#include "LumorraPlatform/keychain/KeychainError.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// A recording allocator for the whole program: while a scan is armed, every block the heap takes back is
// searched for the scanned text before it is freed, so a copy of a secret that was never wiped is found.
namespace {

struct FreedBlockScan {
    std::atomic<bool> armed{false};
    const char* needles[2] = {};
    std::size_t needleSizes[2] = {};
    std::atomic<int> hits{0};

    void look(void* block) noexcept {
        if (block == nullptr || !armed.load(std::memory_order_relaxed)) return;
        const auto* bytes = static_cast<const char*>(block);
        const std::size_t size = malloc_usable_size(block);
        for (int n = 0; n < 2; ++n) {
            if (needleSizes[n] == 0 || needleSizes[n] > size) continue;
            if (memmem(bytes, size, needles[n], needleSizes[n]) != nullptr) hits.fetch_add(1);
        }
    }
};

FreedBlockScan freedBlockScan;

}  // namespace

// Every plain form is replaced together, so no block is taken by one allocator and given back to another.
namespace {

void* allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void release(void* block) noexcept {
    freedBlockScan.look(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

namespace lumorra::host {
namespace {

using lumorra::testing::KeychainOperation;
using lumorra::testing::MemoryKeychain;
using Availability = AutoUnlockCredentialAvailability;
using Bytes = std::vector<std::uint8_t>;

const std::string hashA(64, 'a');
const std::string hashB(64, 'b');
const std::string machine(64, '0');

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
AutoUnlockSecretStore::Bytes secretOf(std::string_view text) { return {text.begin(), text.end()}; }

class SystemAutoUnlockSecretStoreTest : public ::testing::Test {
protected:
    // Runs one operation of the store to its end; rethrows its error.
    template <class T>
    T await(boost::asio::awaitable<T> op) {
        std::exception_ptr failure;
        std::optional<T> value;
        boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr error, T result) {
            failure = error;
            if (!error) value.emplace(std::move(result));
        });
        drain(failure);
        return std::move(*value);
    }
    void await(boost::asio::awaitable<void> op) {
        std::exception_ptr failure;
        boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr error) { failure = error; });
        drain(failure);
    }
    void drain(const std::exception_ptr& failure) {
        io.run();
        io.restart();
        if (failure) std::rethrow_exception(failure);
    }

    Availability availability(const AutoUnlockCredentialContext& context) {
        return await(store->availability(context));
    }
    void enroll(std::string_view secret, const AutoUnlockCredentialContext& context) {
        await(store->enroll(secretOf(secret), context));
    }
    void storeRaw(const std::string& json) {
        const platform::KeychainItem item{std::string(SystemAutoUnlockSecretStore::service),
                                          std::string(SystemAutoUnlockSecretStore::account), false};
        keychain->remove(item);
        keychain->add(item, bytes(json), {});
    }

    boost::asio::io_context io;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<SystemAutoUnlockSecretStore> store = std::make_shared<SystemAutoUnlockSecretStore>(
        std::make_shared<SystemHostKeychain>(std::string(SystemAutoUnlockSecretStore::service), keychain,
                                             io.get_executor()),
        io.get_executor());
};

TEST_F(SystemAutoUnlockSecretStoreTest, EnrolsChecksAndDeletesOneRecord) {
    const AutoUnlockCredentialContext context{hashA, machine};
    EXPECT_EQ(availability(context), Availability::notConfigured);

    enroll("hunter2", context);
    EXPECT_EQ(availability(context), Availability::ready);
    EXPECT_EQ(await(store->load(context)), secretOf("hunter2"));

    const auto stored = keychain->copy({std::string(SystemAutoUnlockSecretStore::service), "remote-auto-unlock-v1", false});
    const nlohmann::json record = nlohmann::json::parse(stored.data);
    EXPECT_EQ(record, (nlohmann::json{{"version", 1}, {"accountHash", hashA}, {"machineId", machine},
                                      {"secret", core::base64Encode(bytes("hunter2"))}}));

    enroll("second", context);  // replaces, through an update of the same item
    EXPECT_EQ(await(store->load(context)), secretOf("second"));

    EXPECT_EQ(availability({hashB, machine}), Availability::invalidRecord);
    EXPECT_EQ(availability({hashA, hashB}), Availability::invalidRecord);

    await(store->remove());
    EXPECT_EQ(availability(context), Availability::notConfigured);
    await(store->remove());  // nothing left to delete is no failure
}

TEST_F(SystemAutoUnlockSecretStoreTest, StoresTheRecordByteForByte) {
    // A record enrolled by an earlier version must keep reading, and this one must read there: the exact
    // bytes, with the Base64 "/" left as it is.
    enroll("\xff\xff\xff\xfe", {hashA, machine});
    const platform::KeychainItem item{std::string(SystemAutoUnlockSecretStore::service),
                                      std::string(SystemAutoUnlockSecretStore::account), false};
    const auto stored = keychain->copy(item).data;
    EXPECT_EQ(std::string(stored.begin(), stored.end()),
              R"({"accountHash":")" + hashA + R"(","machineId":")" + machine + R"(","secret":"/////g==","version":1})");
}

TEST_F(SystemAutoUnlockSecretStoreTest, RefusesBadInputWithoutWriting) {
    const std::string upper(64, 'A');
    const struct {
        std::string secret;
        AutoUnlockCredentialContext context;
    } bad[] = {
        {"", {hashA, machine}},
        {"pw", {std::string(63, 'a'), machine}},
        {"pw", {hashA, std::string(65, '0')}},
        {"pw", {std::string(63, 'a') + "g", machine}},
        {"pw", {hashA, std::string(63, '0') + " "}},
    };
    for (const auto& c : bad) {
        try {
            enroll(c.secret, c.context);
            ADD_FAILURE() << "accepted " << c.context.accountHash;
        } catch (const AutoUnlockCredentialStoreError& error) {
            EXPECT_EQ(error.which(), AutoUnlockCredentialStoreError::Case::invalidInput);
        }
    }
    EXPECT_EQ(availability({hashA, machine}), Availability::notConfigured);

    // Upper-case hexadecimal is valid and kept as given: the lower-case form is another account.
    enroll("pw", {upper, machine});
    EXPECT_EQ(availability({upper, machine}), Availability::ready);
    EXPECT_EQ(availability({std::string(64, 'a'), machine}), Availability::invalidRecord);
}

TEST_F(SystemAutoUnlockSecretStoreTest, ReadsDamagedRecordsAsInvalid) {
    const AutoUnlockCredentialContext context{hashA, machine};
    const std::string secret = core::base64Encode(bytes("pw"));
    for (const std::string& json : {
             R"({"version":2,"accountHash":")" + hashA + R"(","machineId":")" + machine + R"(","secret":")" + secret + "\"}",
             R"({"version":1,"accountHash":")" + hashA + R"(","machineId":")" + machine + R"(","secret":""})",
             R"({"accountHash":")" + hashA + R"(","machineId":")" + machine + R"(","secret":")" + secret + "\"}",
             R"({"version":1,"accountHash":")" + hashA + R"(","machineId":")" + machine + R"(","secret":"%%%"})",
             R"({"version":1,"accountHash":")" + hashA + R"(","machineId":")" + machine + R"(","secret":")" + secret +
                 R"(","secret":")" + secret + "\"}",
             R"({"version":1,"accountHash":")" + hashA + R"(","machineId":")" + machine + R"(","secret":3})",
             R"({"version":1,"accountHash":")" + hashA + R"(","machineId":")" + machine + R"(","secret":")" + secret +
                 "\"",
             std::string(),
             std::string("not json"),
         }) {
        storeRaw(json);
        EXPECT_EQ(availability(context), Availability::invalidRecord) << json;
        EXPECT_THROW(await(store->load(context)), AutoUnlockCredentialStoreError);
    }
}

TEST_F(SystemAutoUnlockSecretStoreTest, ReadsARecordOfAnotherWritersSpelling) {
    // Spaces, another member order, an escaped "/" in the Base64 text and an escaped key.
    storeRaw(R"( { "s\u0065cret" : "\/\/\/\/\/g==", "version":1, "machineId":")" + machine + R"(",
                 "accountHash":")" + hashA + R"(", "note": {"a": [1, "}"]} } )");
    EXPECT_EQ(await(store->load({hashA, machine})), secretOf("\xff\xff\xff\xfe"));
}

TEST_F(SystemAutoUnlockSecretStoreTest, LoadLeavesNoCopyOfThePasswordInFreedMemory) {
    const std::string password = "correct horse battery staple 42";
    const std::string encoded = core::base64Encode(bytes(password));
    enroll(password, {hashA, machine});
    freedBlockScan.needles[0] = password.data();
    freedBlockScan.needleSizes[0] = password.size();
    freedBlockScan.needles[1] = encoded.data();
    freedBlockScan.needleSizes[1] = encoded.size();
    freedBlockScan.hits = 0;

    freedBlockScan.armed = true;
    {
        const auto loaded = await(store->load({hashA, machine}));
        EXPECT_EQ(loaded, secretOf(password));
        EXPECT_EQ(availability({hashA, machine}), Availability::ready);
    }
    freedBlockScan.armed = false;
    EXPECT_EQ(freedBlockScan.hits.load(), 0) << "a freed block still held the password or its Base64 form";
}

TEST_F(SystemAutoUnlockSecretStoreTest, AnUnreadableKeychainIsUnavailable) {
    enroll("pw", {hashA, machine});
    keychain->failNext(KeychainOperation::copy, platform::KeychainStatus::notAvailable);
    EXPECT_EQ(availability({hashA, machine}), Availability::unavailableInLoginWindow);
    keychain->failNext(KeychainOperation::remove, platform::KeychainStatus::notAvailable);
    EXPECT_THROW(await(store->remove()), platform::KeychainError);
    keychain->failNext(KeychainOperation::update, platform::KeychainStatus::io);
    EXPECT_THROW(enroll("pw", {hashA, machine}), platform::KeychainError);
}

TEST_F(SystemAutoUnlockSecretStoreTest, EnrolLeavesNoCopyOfThePasswordInFreedMemory) {
    // Long enough that neither form fits in a string's inline buffer.
    const std::string password = "correct horse battery staple 42";
    const std::string encoded = core::base64Encode(bytes(password));
    freedBlockScan.needles[0] = password.data();
    freedBlockScan.needleSizes[0] = password.size();
    freedBlockScan.needles[1] = encoded.data();
    freedBlockScan.needleSizes[1] = encoded.size();
    freedBlockScan.hits = 0;

    freedBlockScan.armed = true;
    enroll(password, {hashA, machine});
    freedBlockScan.armed = false;
    EXPECT_EQ(freedBlockScan.hits.load(), 0) << "a freed block still held the password or its Base64 form";

    EXPECT_EQ(await(store->load({hashA, machine})), secretOf(password));
    EXPECT_EQ(availability({hashA, machine}), Availability::ready);
}

}  // namespace
}  // namespace lumorra::host
