/*
 * Exercises HostIdentityStore, which keeps a signing key, its owner and a credential in one
 * keychain record. Tests drive its coroutines by hand: run and codeOf start an operation on the
 * fixture's io_context, poll until nothing is ready, and hand back the result or the error code.
 * Signing, loading and credential calls need the context of the latest activation, since a later
 * one makes it stale. HoldingKeychain can pause a read or write halfway, which lets a test slip an
 * activation in between. The last test checks the key factories without a store.
 */
#include "LumorraRemoteMac/identity/HostIdentityStore.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/crypto/P256.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteMac/identity/HostFileKeychain.h"
#include "LumorraRemoteMac/identity/HostIdentityError.h"
#include "LumorraRemoteMac/identity/SecureEnclaveHostSigningKeyFactory.h"
#include "LumorraRemoteMac/identity/SoftwareHostSigningKeyFactory.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <map>
#include <variant>

namespace lumorra::host {
namespace {

using lumorra::testing::TestTask;
using lumorra::testing::errorCode;
using Bytes = std::vector<std::uint8_t>;
using Entry = HostKeychain::Bytes;

// Owner hashes and machine ids have to be 64 lowercase hexadecimal digits. These constants meet
// that rule, so activation gets past its argument checks.
const std::string ownerA(64, 'a');
const std::string ownerB(64, 'b');
const std::string machine(64, '0');
const std::string account(HostIdentityStore::account);
const HostCredential credentialA{"6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70", 1, "Studio Mac"};

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
Entry entry(std::string_view text) { return Entry(text.begin(), text.end()); }

// Entries in memory. A test can hold the next read (it waits until released, then answers what is
// stored by then), hold the next write after it stored its bytes, and fail the next delete.
class HoldingKeychain final : public HostKeychain {
public:
    core::asio::awaitable<std::optional<Entry>> data(std::string account) override {
        // Counted before anything can wait, so a held read is included as well.
        ++reads;
        co_await yieldIfSuspending();
        // Taking the hold out of its member limits it to one read. Reads that start while this one
        // waits pass straight through, and the lookup below sees whatever they and other calls
        // left behind.
        if (auto hold = std::exchange(readHold_, nullptr)) co_await hold->get();
        const auto it = entries.find(account);
        co_return it == entries.end() ? std::nullopt : std::optional(it->second);
    }
    core::asio::awaitable<void> setData(Entry bytes, std::string account, HostKeychainAccessibility) override {
        co_await yieldIfSuspending();
        // The bytes are stored before the wait, so other calls already see them while the caller
        // still believes its write is pending.
        entries[account] = std::move(bytes);
        if (auto hold = std::exchange(writeHold_, nullptr)) co_await hold->get();
    }
    core::asio::awaitable<bool> addData(Entry bytes, std::string account, HostKeychainAccessibility) override {
        co_await yieldIfSuspending();
        // There is no suspension between this check and the insertion, so of two overlapping adds
        // for one account just one succeeds. The yield must stay above the check to keep it that
        // way.
        if (entries.contains(account)) co_return false;
        entries[account] = std::move(bytes);
        if (auto hold = std::exchange(writeHold_, nullptr)) co_await hold->get();
        co_return true;
    }
    core::asio::awaitable<void> remove(std::string account) override {
        // The failure comes before the erase, so the entry survives it, and the flag is cleared so
        // that a second attempt succeeds.
        if (failNextRemove) {
            failNextRemove = false;
            throw core::Error("remove_failed");
        }
        entries.erase(account);
        co_return;
    }

    // The promise is shared by the hold waiting to be taken and by hold_, which release uses
    // later. A second hold replaces hold_, so only one can be in use at a time.
    void holdNextRead() { readHold_ = hold_ = std::make_shared<core::Promise<std::monostate>>(); }
    void holdNextWrite() { writeHold_ = hold_ = std::make_shared<core::Promise<std::monostate>>(); }
    // Needs an earlier holdNextRead or holdNextWrite, because hold_ is null until then.
    void release() { hold_->setValue({}); }

    std::map<std::string, Entry> entries;
    int reads = 0;
    bool failNextRemove = false;
    // Every call gives up its thread once before it acts, as a real keychain's would.
    bool suspends = false;

private:
    core::asio::awaitable<void> yieldIfSuspending() const {
        // Posting to the coroutine's own executor puts the rest of the call behind the work that
        // is already queued, which gives another caller the chance to run in between.
        if (suspends) co_await core::asio::post(co_await core::asio::this_coro::executor, core::asio::use_awaitable);
    }

    std::shared_ptr<core::Promise<std::monostate>> hold_, readHold_, writeHold_;
};

class HostIdentityStoreTest : public ::testing::Test {
protected:
    // Stores made here share the keychain, the context and the clock but not what they have
    // cached, so a second one behaves like a later start over the same record.
    std::shared_ptr<HostIdentityStore> makeStore(MachineIdProvider provider = [] { return std::optional(machine); }) {
        return std::make_shared<HostIdentityStore>(keychain, std::make_shared<SoftwareHostSigningKeyFactory>(),
                                                   io.get_executor(), std::move(provider), clock);
    }

    template <class T>
    T run(core::asio::awaitable<T> op) {
        // The operation has to finish within one drain. One that waits on a hold must be started
        // as a TestTask instead, so that the test can release it.
        TestTask<T> task(io.get_executor(), std::move(op));
        drain();
        if constexpr (std::is_void_v<T>) {
            // A void operation has no value to fetch, so its error is rethrown here for the test
            // to see.
            if (task.error()) std::rethrow_exception(task.error());
        } else {
            return std::move(task.value());
        }
    }
    template <class T>
    std::string codeOf(core::asio::awaitable<T> op) {
        TestTask<T> task(io.get_executor(), std::move(op));
        drain();
        return errorCode(task.error());
    }
    // Runs everything that is ready; a held keychain call stays pending (it keeps the context busy).
    void drain() {
        // An io_context that has run out of work counts as stopped and would run nothing more
        // until it is restarted. The loop is needed because a handler may queue further ones.
        io.restart();
        while (io.poll() > 0) {
        }
    }
    // Looks into the map directly, so it neither adds to the read count nor uses up a hold.
    std::optional<Entry> stored() const {
        const auto it = keychain->entries.find(account);
        return it == keychain->entries.end() ? std::nullopt : std::optional(it->second);
    }
    void storeRecord(const HostIdentityRecord& record) { keychain->entries[account] = record.encode(); }
    // Needs a stored entry, as the optional is dereferenced without a check.
    HostIdentityRecord storedRecord() const { return HostIdentityRecord::decode(*stored()); }

    HostIdentityAccountContext activate(const std::string& owner) { return run(store->activateAccount(owner)); }

    boost::asio::io_context io;
    lumorra::testing::ManualClock clock;
    std::shared_ptr<HoldingKeychain> keychain = std::make_shared<HoldingKeychain>();
    // Declared last because makeStore uses the context, the clock and the keychain, which must be
    // initialised by then.
    std::shared_ptr<HostIdentityStore> store = makeStore();
};

TEST_F(HostIdentityStoreTest, SignsOneTo4096BytesAndRefusesOtherLengthsBeforeAnythingElse) {
    const auto context = activate(ownerA);
    // The two sizes lie just outside the accepted range of 1 to 4096, whose ends are signed below.
    for (const std::size_t size : {std::size_t{0}, std::size_t{4097}}) {
        EXPECT_EQ(codeOf(store->sign(Bytes(size, 7), context)), "remote_host_identity_invalid_challenge");
    }
    EXPECT_EQ(stored(), std::nullopt);  // nothing was made

    const HostIdentity identity = run(store->loadOrCreate(context));
    // This name is expected although the key comes from the software factory.
    EXPECT_EQ(identity.algorithm, "p256-secure-enclave");
    // Parsing the id and writing it in lower case gives back the same text, so it must be a UUID
    // in that form.
    EXPECT_EQ(identity.keyId, core::Uuid::fromText(identity.keyId)->lowerText());
    const auto publicKey = core::P256PublicKey::fromX963(identity.publicKey);
    for (const std::size_t size : {std::size_t{1}, std::size_t{4096}}) {
        const Bytes message(size, 7);
        const Bytes signature = run(store->sign(message, context));
        // A DER signature varies in length with the leading bits of its two numbers, so only an
        // upper bound can be checked.
        EXPECT_LE(signature.size(), core::p256MaxDerSignatureSize);
        EXPECT_TRUE(publicKey.verify(message, signature));
    }
}

TEST_F(HostIdentityStoreTest, WritesTheRecordItBindsToTheOwnerAndMachine) {
    // The record counts its seconds from 978307200 on the wall clock: setting the clock 100
    // seconds and 250 milliseconds past that point gives a createdAt of 100.25.
    clock.setWall(core::WallPoint(std::chrono::seconds(978307200 + 100)) + std::chrono::milliseconds(250));
    const auto context = activate(ownerA);
    const HostIdentity identity = run(store->loadOrCreate(context));
    const HostIdentityRecord record = storedRecord();
    EXPECT_EQ(record.keyId, identity.keyId);
    EXPECT_EQ(record.keyReference.size(), 32u);
    EXPECT_DOUBLE_EQ(record.createdAt, 100.25);
    EXPECT_EQ(record.ownerAccountHash, ownerA);
    EXPECT_EQ(record.machineId, machine);
    EXPECT_EQ(record.credential, std::nullopt);

    // Later signatures come from the cached key: no further read.
    const int reads = keychain->reads;
    run(store->sign(bytes("m"), context));
    EXPECT_EQ(keychain->reads, reads);
}

TEST_F(HostIdentityStoreTest, RefusesMalformedOwnerHashesAndMachineIdsInBothActivations) {
    // These fail for upper case, a length one short, a length one over, and a last character that
    // is no hexadecimal digit.
    const std::string badOwners[] = {std::string(64, 'A'), std::string(64, 'F'), std::string(63, 'a'),
                                     std::string(65, 'a'), std::string(63, 'a') + "g"};
    for (const auto& owner : badOwners) {
        SCOPED_TRACE(owner);
        EXPECT_EQ(codeOf(store->activateAccount(owner)), "remote_host_identity_invalid_owner_account_hash");
        EXPECT_EQ(codeOf(store->activateExistingAccount(owner)), "remote_host_identity_invalid_owner_account_hash");
    }
    for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>("xyz"),
                                                 std::optional(std::string(64, 'A'))}) {
        SCOPED_TRACE(id.value_or("absent"));
        auto other = makeStore([id] { return id; });
        EXPECT_EQ(codeOf(other->activateAccount(ownerA)), "remote_host_identity_machine_unavailable");
        EXPECT_EQ(codeOf(other->activateExistingAccount(ownerA)), "remote_host_identity_machine_unavailable");
    }
    // No read took place, so both arguments are checked before the keychain is touched.
    EXPECT_EQ(keychain->reads, 0);
}

TEST_F(HostIdentityStoreTest, ActivationKeepsTheOwnersRecordAndReplacesAnyOther) {
    auto contextA = activate(ownerA);
    const HostIdentity first = run(store->loadOrCreate(contextA));
    run(store->bindCredential(credentialA, contextA));

    // Activating the same owner again hands out a new context but keeps the key and the
    // credential.
    contextA = activate(ownerA);
    EXPECT_EQ(run(store->loadOrCreate(contextA)), first);
    EXPECT_EQ(run(store->existingCredential(contextA)), credentialA);

    const auto contextB = activate(ownerB);
    // The other owner's record goes at activation, before a key for the new owner is made, so the
    // old credential cannot be carried over.
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(run(store->existingCredential(contextB)), std::nullopt);
    const HostIdentity second = run(store->loadOrCreate(contextB));
    EXPECT_NE(second.keyId, first.keyId);
    EXPECT_NE(second.publicKey, first.publicKey);
    EXPECT_EQ(run(store->existingCredential(contextB)), std::nullopt);
}

TEST_F(HostIdentityStoreTest, ActivationDeletesAnUndecodableOrForeignRecordButKeepsAMatchingBrokenOne) {
    // This record has the right owner but another machine, and the next one the right machine but
    // no owner. Either mismatch is enough for activation to delete it.
    HostIdentityRecord otherMachine{"6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70", Entry(32, 1), 0, ownerA,
                                    std::string(64, '1'), std::nullopt};
    HostIdentityRecord noOwner = otherMachine;
    noOwner.ownerAccountHash.reset();
    noOwner.machineId = machine;
    for (const Entry& record : {entry("{garbage"), otherMachine.encode(), noOwner.encode()}) {
        keychain->entries[account] = record;
        activate(ownerA);
        EXPECT_EQ(stored(), std::nullopt);
    }

    // Owner and machine match in both records, so activation keeps them although one has a bad key
    // id and the other a key of 31 bytes instead of 32. The damage shows up at first use, which
    // fails without making a new key in its place.
    HostIdentityRecord badKeyId{"not-a-uuid", Entry(32, 1), 0, ownerA, machine, credentialA};
    HostIdentityRecord badKey{"6f1c2a4e-8b3d-4e7f-9a10-2b3c4d5e6f70", Entry(31, 1), 0, ownerA, machine, credentialA};
    for (const HostIdentityRecord& record : {badKeyId, badKey}) {
        storeRecord(record);
        const auto context = activate(ownerA);
        EXPECT_EQ(stored(), record.encode());  // kept until revoked
        EXPECT_EQ(codeOf(store->loadOrCreate(context)), "remote_host_identity_invalid_record");
        EXPECT_EQ(codeOf(store->sign(bytes("m"), context)), "remote_host_identity_invalid_record");
        EXPECT_EQ(stored(), record.encode());
    }
}

TEST_F(HostIdentityStoreTest, ActivatesAnExistingAccountOnlyForAnEnrolledRecordAndNeverDeletes) {
    const auto first = activate(ownerA);
    run(store->loadOrCreate(first));
    // The record has a key but no credential yet, so this activation refuses even the right owner.
    const Entry unbound = *stored();
    EXPECT_EQ(codeOf(store->activateExistingAccount(ownerA)), "remote_host_identity_account_changed");
    EXPECT_EQ(codeOf(store->activateExistingAccount(ownerB)), "remote_host_identity_account_changed");
    EXPECT_EQ(stored(), unbound);
    // A refused activation must leave the current context working, or a failed attempt would lock
    // out its holder.
    run(store->sign(bytes("m"), first));  // the previous context is still in force

    run(store->bindCredential(credentialA, first));
    EXPECT_EQ(codeOf(store->activateExistingAccount(ownerB)), "remote_host_identity_account_changed");
    const auto existing = run(store->activateExistingAccount(ownerA));
    // Contexts differ even for the same owner, which is how the store tells the earlier one from
    // the current one.
    EXPECT_NE(existing, first);
    EXPECT_EQ(codeOf(store->sign(bytes("m"), first)), "remote_host_identity_account_changed");
    EXPECT_EQ(run(store->credential(existing)), credentialA);

    keychain->entries[account] = entry("{garbage");
    EXPECT_EQ(codeOf(store->activateExistingAccount(ownerA)), "remote_host_identity_account_changed");
    keychain->entries.erase(account);
    EXPECT_EQ(codeOf(store->activateExistingAccount(ownerA)), "remote_host_identity_account_changed");
}

TEST_F(HostIdentityStoreTest, ReactivationDuringAHeldReadFailsTheHeldCall) {
    run(store->bindCredential(credentialA, activate(ownerA)));
    const auto first = activate(ownerA);  // nothing loaded: the credential is read

    // The hold is set after the activation above, which reads the keychain itself and would
    // otherwise take it.
    keychain->holdNextRead();
    TestTask<std::optional<HostCredential>> held(io.get_executor(), store->existingCredential(first));
    drain();
    ASSERT_FALSE(held.done());
    // The held call has already used up the hold, so this activation's own read is answered at
    // once.
    const auto second = activate(ownerA);  // runs while the read waits
    keychain->release();
    drain();
    // The read itself succeeded, so the store has to compare contexts again after waiting and not
    // just when the call begins.
    EXPECT_EQ(errorCode(held.error()), "remote_host_identity_account_changed");
    EXPECT_EQ(run(store->existingCredential(second)), credentialA);
}

TEST_F(HostIdentityStoreTest, PersistFailsAfterWritingWhenTheAccountChangedMeanwhile) {
    const auto first = activate(ownerA);
    run(store->loadOrCreate(first));
    // Set once the key exists, so that the hold catches the write of the credential and not the
    // one that stores the new key.
    keychain->holdNextWrite();
    TestTask<void> bind(io.get_executor(), store->bindCredential(credentialA, first));
    drain();
    ASSERT_FALSE(bind.done());
    // The credential is already in the keychain here, so this activation finds a complete record,
    // while the bind call still waits.
    const auto second = activate(ownerA);
    keychain->release();
    drain();
    EXPECT_EQ(errorCode(bind.error()), "remote_host_identity_account_changed");
    EXPECT_EQ(run(store->existingCredential(second)), credentialA);  // the write stands
}

TEST_F(HostIdentityStoreTest, StaleContextsFailAndTheirDeactivationChangesNothing) {
    const auto first = activate(ownerA);
    run(store->loadOrCreate(first));
    const auto second = activate(ownerA);
    // Giving up a stale context raises no error and must not end the newer activation, as the
    // signature with the second context shows.
    run(store->deactivateAccount(first));
    const std::string changed = "remote_host_identity_account_changed";
    EXPECT_EQ(codeOf(store->loadOrCreate(first)), changed);
    EXPECT_EQ(codeOf(store->sign(bytes("m"), first)), changed);
    EXPECT_EQ(codeOf(store->credential(first)), changed);
    EXPECT_EQ(codeOf(store->existingCredential(first)), changed);
    EXPECT_EQ(codeOf(store->bindCredential(credentialA, first)), changed);
    run(store->sign(bytes("m"), second));

    run(store->deactivateAccount(second));
    EXPECT_EQ(codeOf(store->sign(bytes("m"), second)), changed);
}

TEST_F(HostIdentityStoreTest, CredentialCreatesTheIdentityAndExistingCredentialDoesNot) {
    const auto context = activate(ownerA);
    EXPECT_EQ(run(store->existingCredential(context)), std::nullopt);
    EXPECT_EQ(stored(), std::nullopt);
    // Both calls answer that there is no credential, but this one leaves a record with a new key
    // behind.
    EXPECT_EQ(run(store->credential(context)), std::nullopt);
    EXPECT_NE(stored(), std::nullopt);
}

TEST_F(HostIdentityStoreTest, TheCredentialComesFromTheLoadedRecordWithoutReadingItAgain) {
    const auto context = activate(ownerA);
    run(store->bindCredential(credentialA, context));
    // Taken after the bind, which loads the record, so the calls below should leave the count
    // unchanged.
    const int reads = keychain->reads;
    EXPECT_EQ(run(store->credential(context)), credentialA);
    EXPECT_EQ(run(store->existingCredential(context)), credentialA);
    run(store->sign(bytes("m"), context));
    EXPECT_EQ(keychain->reads, reads);

    HostCredential next = credentialA;
    next.credentialVersion = 2;
    run(store->bindCredential(next, context));
    // The cached record has to be updated along with the stored one, or this would still give
    // version 1.
    EXPECT_EQ(run(store->credential(context)), next);
    // A new activation forgets the cache and reads what is stored.
    const auto again = activate(ownerA);
    EXPECT_EQ(run(store->existingCredential(again)), next);
}

TEST_F(HostIdentityStoreTest, RefusesAnInvalidCredentialAndLeavesTheRecordAsItWas) {
    const auto context = activate(ownerA);
    run(store->bindCredential(credentialA, context));
    const Entry before = *stored();
    HostCredential longName = credentialA, emptyName = credentialA, version0 = credentialA, badHost = credentialA;
    // One character over the limit of 64; the three credentials after it have an empty name,
    // version 0 and a host id that is too malformed to accept.
    longName.displayName = std::string(65, 'x');
    emptyName.displayName = "";
    version0.credentialVersion = 0;
    badHost.hostId = "x";
    for (const HostCredential& credential : {longName, emptyName, version0, badHost}) {
        SCOPED_TRACE(credential.displayName + " " + credential.hostId);
        EXPECT_EQ(codeOf(store->bindCredential(credential, context)), "remote_host_identity_invalid_record");
        EXPECT_EQ(stored(), before);
    }

    // 64 user-perceived characters, each of two code points, fit.
    HostCredential combining = credentialA;
    combining.displayName.clear();
    // Each round adds the letter e and a combining accent, three bytes in UTF-8. The name reaches
    // 128 code points and 192 bytes, yet it fits because the limit counts characters as a reader
    // sees them.
    for (int i = 0; i < 64; ++i) combining.displayName += "e\xcc\x81";
    combining.credentialVersion = 2;
    run(store->bindCredential(combining, context));
    EXPECT_EQ(run(store->existingCredential(context)), combining);
}

TEST_F(HostIdentityStoreTest, PeeksTheStoredOwnerWithoutFailing) {
    // No activation is needed for this call, and both a missing and an unreadable record give no
    // owner instead of an error.
    EXPECT_EQ(run(store->peekOwnerAccountHash()), std::nullopt);
    keychain->entries[account] = entry("garbage");
    EXPECT_EQ(run(store->peekOwnerAccountHash()), std::nullopt);
    const auto context = activate(ownerB);
    run(store->loadOrCreate(context));
    EXPECT_EQ(run(store->peekOwnerAccountHash()), ownerB);
}

TEST_F(HostIdentityStoreTest, ANewStoreLoadsTheSameKeyFromTheRecord) {
    const auto context = activate(ownerA);
    const HostIdentity identity = run(store->loadOrCreate(context));
    run(store->bindCredential(credentialA, context));

    // Shares just the keychain entry with the first store, so the equal identity and the
    // credential below must come from the record.
    auto later = makeStore();
    const auto laterContext = run(later->activateAccount(ownerA));
    EXPECT_EQ(run(later->loadOrCreate(laterContext)), identity);
    const Bytes signature = run(later->sign(bytes("challenge"), laterContext));
    EXPECT_TRUE(core::P256PublicKey::fromX963(identity.publicKey).verify(bytes("challenge"), signature));
    EXPECT_EQ(run(later->existingCredential(laterContext)), credentialA);
}

// Two first uses at once end with one key: the second caller waits for the first one's load in the
// same store, and a store of another process that lost the race to add the record takes the winner's.
TEST_F(HostIdentityStoreTest, ConcurrentFirstUsesEndWithOneKeyThatSignsForEveryCaller) {
    lumorra::testing::TemporaryHome home;
    struct Row {
        const char* name;
        std::function<std::pair<std::shared_ptr<HostIdentityStore>, std::shared_ptr<HostIdentityStore>>()> stores;
    };
    const Row rows[] = {
        {"one store over a keychain that suspends",
         [&] {
             // Without this the keychain's calls would finish without giving up the thread, and
             // the two loads would have no chance to overlap there.
             keychain->suspends = true;
             return std::pair(store, store);
         }},
        {"two processes over the file keychain",
         [&] {
             // Each call builds its own keychain object and store over the same folder, so the two
             // sides meet in the files alone, as separate processes would.
             auto inProcess = [&] {
                 auto files = std::make_shared<HostFileKeychain>(home.path() / "remote-host", io.get_executor());
                 return std::make_shared<HostIdentityStore>(files, std::make_shared<SoftwareHostSigningKeyFactory>(),
                                                            io.get_executor(), [] { return std::optional(machine); },
                                                            clock);
             };
             return std::pair(inProcess(), inProcess());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto [first, second] = row.stores();
        const auto contextA = run(first->activateAccount(ownerA));
        // With one store, a second activation would make contextA stale, so both callers use the
        // same context.
        const auto contextB = first == second ? contextA : run(second->activateAccount(ownerA));

        // All four tasks are created before the one drain, so the signatures are also asked for
        // while no key is stored yet.
        TestTask<HostIdentity> loadA(io.get_executor(), first->loadOrCreate(contextA));
        TestTask<HostIdentity> loadB(io.get_executor(), second->loadOrCreate(contextB));
        TestTask<Bytes> signA(io.get_executor(), first->sign(bytes("challenge a"), contextA));
        TestTask<Bytes> signB(io.get_executor(), second->sign(bytes("challenge b"), contextB));
        drain();
        ASSERT_TRUE(loadA.succeeded() && loadB.succeeded() && signA.succeeded() && signB.succeeded());
        EXPECT_EQ(loadA.value(), loadB.value());
        const auto publicKey = core::P256PublicKey::fromX963(loadA.value().publicKey);
        // Both signatures are checked against the key of the first load. A caller that signed with
        // a key which lost the race would fail here even if the stored record were right.
        EXPECT_TRUE(publicKey.verify(bytes("challenge a"), signA.value()));
        EXPECT_TRUE(publicKey.verify(bytes("challenge b"), signB.value()));
    }
}

TEST_F(HostIdentityStoreTest, RevokeDeletesAndClearsButAFailedOneChangesNothing) {
    const auto context = activate(ownerA);
    run(store->loadOrCreate(context));
    keychain->failNextRemove = true;
    EXPECT_EQ(codeOf(store->revoke()), "remove_failed");
    // The deletion failed, so the context and its key have to stay usable. Clearing them before
    // the delete would break this.
    run(store->sign(bytes("m"), context));

    run(store->revoke());
    EXPECT_EQ(stored(), std::nullopt);
    // Revoking takes no context but ends the current one, so this call fails instead of quietly
    // making a new key.
    EXPECT_EQ(codeOf(store->sign(bytes("m"), context)), "remote_host_identity_account_changed");
}

TEST(HostSigningKeyFactories, RestoreSoftwareKeysAndRefuseWithoutAnEnclave) {
    const SoftwareHostSigningKeyFactory software;
    const auto key = software.create();
    EXPECT_EQ(key->keyReference().size(), 32u);
    // An uncompressed P-256 point takes 65 bytes: one leading byte and two coordinates of 32 bytes
    // each.
    EXPECT_EQ(key->publicKey().size(), 65u);
    EXPECT_EQ(software.restore(key->keyReference())->publicKey(), key->publicKey());
    // Private keys have 32 bytes here, so a reference of 31 must be refused.
    EXPECT_ANY_THROW(software.restore(Bytes(31, 1)));

    const SecureEnclaveHostSigningKeyFactory enclave;
    // Catches HostIdentityError alone, so an exception of another type would end the test as a
    // failure.
    const auto codeOf = [](auto op) {
        try {
            op();
        } catch (const HostIdentityError& error) {
            return error.code();
        }
        return std::string("no error");
    };
    EXPECT_EQ(codeOf([&] { enclave.create(); }), "remote_host_secure_enclave_unavailable");
    // The reference is a valid software key, yet the enclave factory must refuse it, and with a
    // code that blames the record and not the hardware.
    EXPECT_EQ(codeOf([&] { enclave.restore(key->keyReference()); }), "remote_host_identity_invalid_record");
}

}  // namespace
}  // namespace lumorra::host
