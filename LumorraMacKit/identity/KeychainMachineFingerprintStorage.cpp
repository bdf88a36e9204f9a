/*
 * Keeps one blob of bytes in the keychain, preferring the data-protection keychain and falling
 * back to the default one when the first is out of reach. Reading, adding and removing all address
 * the same service and account and differ only in that choice. Statuses that are not expected
 * outcomes become exceptions.
 */
#include "LumorraMacKit/identity/KeychainMachineFingerprintStorage.h"

#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"
#include "LumorraMacKit/identity/KeychainLocality.h"

namespace lumorra::mackit {

namespace {

using platform::KeychainStatus;

const platform::KeychainItem baseItem{KeychainMachineFingerprintStorage::service,
                                      KeychainMachineFingerprintStorage::account, false};

bool dataProtectionOutOfReach(std::int32_t status) {
    return status == KeychainStatus::missingEntitlement || status == KeychainStatus::notAvailable;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> KeychainMachineFingerprintStorage::read() {
    auto first = keychain_.copy(KeychainLocality::dataProtection(baseItem));
    if (first.status == KeychainStatus::success) return std::move(first.data);
    // Not found here does not end the search: missingEntitlement followed by itemNotFound below
    // gives nullopt, while any other failure throws before the default keychain is asked.
    if (!dataProtectionOutOfReach(first.status) && first.status != KeychainStatus::itemNotFound)
        throw BridgeCredentialSecretError::keychainStatus(first.status);
    // An item added where the data-protection keychain was out of reach lives in the default one.
    auto second = keychain_.copy(baseItem);
    if (second.status == KeychainStatus::success) return std::move(second.data);
    if (second.status == KeychainStatus::itemNotFound) return std::nullopt;
    throw BridgeCredentialSecretError::keychainStatus(second.status);
}

void KeychainMachineFingerprintStorage::addIfAbsent(std::span<const std::uint8_t> bytes) {
    std::int32_t status =
        keychain_.add(KeychainLocality::dataProtection(baseItem), bytes, KeychainLocality::dataProtectionAttributes());
    // Only an unreachable keychain leads to the second add. A duplicateItem from the first must
    // not, or a second copy would land in the default keychain.
    if (dataProtectionOutOfReach(status)) status = keychain_.add(baseItem, bytes, {});
    // A duplicate counts as success and the earlier bytes stay, so the caller has to read back to
    // learn which value is stored.
    if (status == KeychainStatus::success || status == KeychainStatus::duplicateItem) return;
    throw BridgeCredentialSecretError::keychainStatus(status);
}

void KeychainMachineFingerprintStorage::remove() {
    // An absent item already is the wanted result, and an unreachable keychain is passed over just
    // as in reading and adding.
    const auto accepted = [](std::int32_t status) {
        return status == KeychainStatus::success || status == KeychainStatus::itemNotFound ||
               dataProtectionOutOfReach(status);
    };
    // Both removals always run; the data-protection one's failure is reported first.
    const std::int32_t protectedStatus = keychain_.remove(KeychainLocality::dataProtection(baseItem));
    const std::int32_t plainStatus = keychain_.remove(baseItem);
    if (!accepted(protectedStatus)) throw BridgeCredentialSecretError::keychainStatus(protectedStatus);
    if (!accepted(plainStatus)) throw BridgeCredentialSecretError::keychainStatus(plainStatus);
}

}  // namespace lumorra::mackit
