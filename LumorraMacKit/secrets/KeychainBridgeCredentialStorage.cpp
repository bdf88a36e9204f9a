/*
 * Keeps a bridge credential in two keychain items, a preferred one in the data-protection keychain
 * and a legacy one used as the fallback. Writes, updates and removals address both, while a read
 * that finds only the legacy item also tries to copy it across. Where the data-protection keychain
 * is missing, its status is tolerated and the legacy item alone carries the credential.
 */
#include "LumorraMacKit/secrets/KeychainBridgeCredentialStorage.h"

#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"
#include "LumorraMacKit/identity/KeychainLocality.h"

#include <algorithm>
#include <initializer_list>

namespace lumorra::mackit {

namespace {

using platform::KeychainStatus;

constexpr const char* account = "credential";

// Throws unless `status` is one of `tolerated`.
void require(std::int32_t status, std::initializer_list<std::int32_t> tolerated) {
    if (std::find(tolerated.begin(), tolerated.end(), status) == tolerated.end())
        throw BridgeCredentialSecretError::keychainStatus(status);
}

// Where the data-protection keychain is missing (no entitlement, no keychain), only the legacy one counts.
bool dataProtectionMissing(std::int32_t status) {
    return status == KeychainStatus::missingEntitlement || status == KeychainStatus::notAvailable;
}

}  // namespace

// dataProtection_ is derived from legacy_, so legacy_ must stay declared first in the class:
// members are initialized in declaration order.
KeychainBridgeCredentialStorage::KeychainBridgeCredentialStorage(const std::string& engineId,
                                                                 platform::Keychain& keychain)
    : legacy_{service(engineId), account, false},
      dataProtection_(KeychainLocality::dataProtection(legacy_)),
      keychain_(keychain) {}

std::string KeychainBridgeCredentialStorage::service(const std::string& engineId) {
    // This string is how stored items are found again; changing its form would leave existing
    // credentials unreachable.
    return "com.lumorra.bridge." + engineId + ".v1";
}

std::optional<std::vector<std::uint8_t>> KeychainBridgeCredentialStorage::read() {
    const platform::KeychainCopyResult preferred = keychain_.copy(dataProtection_);
    if (preferred.status == KeychainStatus::success) return preferred.data;
    if (!dataProtectionMissing(preferred.status) && preferred.status != KeychainStatus::itemNotFound)
        throw BridgeCredentialSecretError::keychainStatus(preferred.status);
    // Only itemNotFound shows that the data-protection keychain works but lacks the item. With
    // missingEntitlement or notAvailable a copy could not be stored, so none is tried.
    const bool migrate = preferred.status == KeychainStatus::itemNotFound;

    platform::KeychainCopyResult older = keychain_.copy(legacy_);
    if (older.status == KeychainStatus::itemNotFound) return std::nullopt;
    require(older.status, {KeychainStatus::success});
    if (migrate) copyToThisDeviceOnly(older.data);
    return std::move(older.data);
}

// Best effort: the caller already holds the legacy data and returns it whatever happens here, and
// the legacy item is left in place.
void KeychainBridgeCredentialStorage::copyToThisDeviceOnly(std::span<const std::uint8_t> data) {
    if (keychain_.add(dataProtection_, data, KeychainLocality::dataProtectionAttributes()) != KeychainStatus::success)
        return;
    const platform::KeychainCopyResult copy = keychain_.copy(dataProtection_);
    if (copy.status == KeychainStatus::success && std::equal(copy.data.begin(), copy.data.end(), data.begin(), data.end()))
        return;
    // The stored copy could not be read back or differs from the source. It is removed because
    // read() prefers this item and would return it ahead of the legacy one.
    keychain_.remove(dataProtection_);
}

void KeychainBridgeCredentialStorage::write(std::span<const std::uint8_t> data) {
    // Clearing both items first keeps the adds below from meeting an existing item.
    remove();
    const std::int32_t added = keychain_.add(dataProtection_, data, KeychainLocality::dataProtectionAttributes());
    require(added, {KeychainStatus::success, KeychainStatus::missingEntitlement, KeychainStatus::notAvailable});
    require(keychain_.add(legacy_, data, {}), {KeychainStatus::success});
}

// Updates items that already exist and never adds one; a missing item is tolerated in either
// keychain.
void KeychainBridgeCredentialStorage::replaceInPlace(std::span<const std::uint8_t> data) {
    require(keychain_.update(dataProtection_, data), {KeychainStatus::success, KeychainStatus::missingEntitlement,
                                                      KeychainStatus::itemNotFound, KeychainStatus::notAvailable});
    require(keychain_.update(legacy_, data), {KeychainStatus::success, KeychainStatus::itemNotFound});
}

void KeychainBridgeCredentialStorage::remove() {
    require(keychain_.remove(dataProtection_), {KeychainStatus::success, KeychainStatus::missingEntitlement,
                                                KeychainStatus::itemNotFound, KeychainStatus::notAvailable});
    require(keychain_.remove(legacy_), {KeychainStatus::success, KeychainStatus::itemNotFound});
}

}  // namespace lumorra::mackit
