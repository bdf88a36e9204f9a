/*
 * Exercises the store that keeps one engine's credential in two keychains, the legacy one and the
 * data-protection one, using an in-memory keychain in place of the system's. Reads ask the
 * data-protection item first and fall back to the legacy item, which is then copied over and
 * checked. Faults are queued per operation and used up in call order, so the tests rely on the
 * store turning to the data-protection keychain before the legacy one. That order decides which of
 * the two a queued status hits, and so whether it is tolerated or thrown.
 */
#include "LumorraMacKit/secrets/KeychainBridgeCredentialStorage.h"

#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using lumorra::testing::KeychainOperation;
using lumorra::testing::MemoryKeychain;
using platform::KeychainItem;
using platform::KeychainStatus;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Both items share service and account and differ in the last field alone, which selects the
// data-protection keychain. The service carries the engine name "codex" that the tests pass to the
// store.
const KeychainItem kLegacy{"com.lumorra.bridge.codex.v1", "credential", false};
const KeychainItem kDataProtection{"com.lumorra.bridge.codex.v1", "credential", true};

// Hands back other bytes for the data-protection item than were added: a copy that does not verify.
class AlteringKeychain final : public platform::Keychain {
public:
    MemoryKeychain inner;
    platform::KeychainCopyResult copy(const KeychainItem& item) override {
        auto result = inner.copy(item);
        // Legacy reads and failed statuses pass through untouched, so the damage shows just where
        // a fresh copy is read back. Tests look at the real contents through inner, which bypasses
        // this change.
        if (item.dataProtection && result.status == KeychainStatus::success) result.data.push_back('!');
        return result;
    }
    std::int32_t add(const KeychainItem& item, std::span<const std::uint8_t> data,
                     const platform::KeychainAttributes& attributes) override {
        return inner.add(item, data, attributes);
    }
    std::int32_t update(const KeychainItem& item, std::span<const std::uint8_t> data) override {
        return inner.update(item, data);
    }
    std::int32_t remove(const KeychainItem& item) override { return inner.remove(item); }
};

// Runs a call that must throw and hands back the status it carried. The final 0 is reached after a
// failure has already been recorded, so it can't make a test pass.
std::int32_t statusThrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const BridgeCredentialSecretError& error) {
        EXPECT_EQ(error.which(), BridgeCredentialSecretError::Case::status);
        return error.status();
    }
    ADD_FAILURE() << "no error";
    return 0;
}

TEST(KeychainBridgeCredentialStorage, AWriteKeepsTheValueInBothKeychains) {
    MemoryKeychain keychain;
    KeychainBridgeCredentialStorage storage("codex", keychain);
    EXPECT_EQ(storage.read(), std::nullopt);
    storage.write(bytesOf("one"));
    // The second write meets the items the first one added, so it has to replace them rather than
    // fail on a duplicate.
    storage.write(bytesOf("two"));
    EXPECT_EQ(keychain.copy(kLegacy).data, bytesOf("two"));
    EXPECT_EQ(keychain.copy(kDataProtection).data, bytesOf("two"));
    EXPECT_EQ(keychain.attributes(kDataProtection)->accessibility,
              platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    // The legacy item is added with default attributes; the accessibility limit checked above
    // applies to the data-protection item alone.
    EXPECT_EQ(keychain.attributes(kLegacy), platform::KeychainAttributes{});
    EXPECT_EQ(storage.read(), bytesOf("two"));

    storage.replaceInPlace(bytesOf("three"));
    EXPECT_EQ(keychain.copy(kLegacy).data, bytesOf("three"));
    EXPECT_EQ(storage.read(), bytesOf("three"));
    storage.remove();
    storage.remove();
    EXPECT_EQ(storage.read(), std::nullopt);
    // Where nothing is stored, a replacement creates nothing.
    storage.replaceInPlace(bytesOf("four"));
    EXPECT_EQ(storage.read(), std::nullopt);
}

TEST(KeychainBridgeCredentialStorage, ALegacyOnlyItemGetsAVerifiedThisDeviceCopy) {
    MemoryKeychain keychain;
    ASSERT_EQ(keychain.add(kLegacy, bytesOf("old"), {}), KeychainStatus::success);
    KeychainBridgeCredentialStorage storage("codex", keychain);
    EXPECT_EQ(storage.read(), bytesOf("old"));
    EXPECT_EQ(keychain.copy(kDataProtection).data, bytesOf("old"));

    // Later reads are served by the copy.
    ASSERT_EQ(keychain.remove(kLegacy), KeychainStatus::success);
    EXPECT_EQ(storage.read(), bytesOf("old"));
}

TEST(KeychainBridgeCredentialStorage, ACopyThatDoesNotReadBackIsRemovedAndTheLegacyItemKept) {
    AlteringKeychain keychain;
    ASSERT_EQ(keychain.inner.add(kLegacy, bytesOf("old"), {}), KeychainStatus::success);
    KeychainBridgeCredentialStorage storage("codex", keychain);
    // The copy reads back as "old!" and so does not match. The caller still gets the legacy bytes,
    // not the altered ones.
    EXPECT_EQ(storage.read(), bytesOf("old"));
    EXPECT_EQ(keychain.inner.copy(kDataProtection).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.inner.copy(kLegacy).data, bytesOf("old"));

    // A refused add leaves the legacy item the only copy, and the read still succeeds.
    MemoryKeychain refusing;
    ASSERT_EQ(refusing.add(kLegacy, bytesOf("old"), {}), KeychainStatus::success);
    // Queued after the legacy item is planted; set earlier, the fault would be spent on that add
    // instead of on the store's copy.
    refusing.failNext(KeychainOperation::add, -25308);
    KeychainBridgeCredentialStorage second("codex", refusing);
    EXPECT_EQ(second.read(), bytesOf("old"));
    EXPECT_EQ(refusing.copy(kDataProtection).status, KeychainStatus::itemNotFound);
}

TEST(KeychainBridgeCredentialStorage, AMissingDataProtectionKeychainLeavesTheLegacyOne) {
    for (const std::int32_t missing : {KeychainStatus::missingEntitlement, KeychainStatus::notAvailable}) {
        SCOPED_TRACE(missing);
        MemoryKeychain keychain;
        ASSERT_EQ(keychain.add(kLegacy, bytesOf("old"), {}), KeychainStatus::success);
        KeychainBridgeCredentialStorage storage("codex", keychain);
        // One fault is queued, so the data-protection lookup fails and the legacy lookup after it
        // works. The direct copy below also runs without a fault.
        keychain.failNext(KeychainOperation::copy, missing);
        EXPECT_EQ(storage.read(), bytesOf("old"));
        // No migration without the keychain.
        EXPECT_EQ(keychain.copy(kDataProtection).status, KeychainStatus::itemNotFound);

        // A write removes and then adds in each keychain. Both faults land on the data-protection
        // half, and the legacy half goes through with "new".
        keychain.failNext(KeychainOperation::remove, missing);
        keychain.failNext(KeychainOperation::add, missing);
        storage.write(bytesOf("new"));
        EXPECT_EQ(keychain.copy(kLegacy).data, bytesOf("new"));
        keychain.failNext(KeychainOperation::update, missing);
        storage.replaceInPlace(bytesOf("newer"));
        EXPECT_EQ(keychain.copy(kLegacy).data, bytesOf("newer"));
    }
}

TEST(KeychainBridgeCredentialStorage, OtherStatusesFail) {
    MemoryKeychain keychain;
    KeychainBridgeCredentialStorage storage("codex", keychain);
    keychain.failNext(KeychainOperation::copy, -25308);
    EXPECT_EQ(statusThrownBy([&] { storage.read(); }), -25308);
    // The legacy keychain tolerates only a missing item.
    keychain.failNext(KeychainOperation::copy, KeychainStatus::itemNotFound);
    // The first queued status answers the data-protection lookup, the second the legacy one. The
    // same notAvailable that was tolerated from the data-protection keychain is thrown when the
    // legacy keychain reports it.
    keychain.failNext(KeychainOperation::copy, KeychainStatus::notAvailable);
    EXPECT_EQ(statusThrownBy([&] { storage.read(); }), KeychainStatus::notAvailable);

    // The queued success uses up the first add, so the -25308 falls on the second one, for the
    // legacy item.
    keychain.failNext(KeychainOperation::add, KeychainStatus::success);
    keychain.failNext(KeychainOperation::add, -25308);
    EXPECT_EQ(statusThrownBy([&] { storage.write(bytesOf("x")); }), -25308);
    // Again the success is spent on the data-protection keychain, which leaves missingEntitlement
    // for the legacy removal, where it is not tolerated.
    keychain.failNext(KeychainOperation::remove, KeychainStatus::success);
    keychain.failNext(KeychainOperation::remove, KeychainStatus::missingEntitlement);
    EXPECT_EQ(statusThrownBy([&] { storage.remove(); }), KeychainStatus::missingEntitlement);
    // This fault meets the first update. Unlike the two statuses for a missing keychain, -25308 is
    // not skipped there but ends the replacement.
    keychain.failNext(KeychainOperation::update, -25308);
    EXPECT_EQ(statusThrownBy([&] { storage.replaceInPlace(bytesOf("x")); }), -25308);
}

}  // namespace
}  // namespace lumorra::mackit
