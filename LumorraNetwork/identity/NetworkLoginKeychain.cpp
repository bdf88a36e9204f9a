/*
 * Stores key records as keychain items under one service name, one item per account. A missing
 * item is an ordinary result when reading or removing, while other failing statuses are thrown as
 * keychain errors that carry the number.
 */
#include "LumorraNetwork/identity/NetworkLoginKeychain.h"

#include "LumorraNetwork/identity/NetworkIdentityError.h"

#include <utility>

namespace lumorra::network {

using platform::KeychainStatus;

NetworkLoginKeychain::NetworkLoginKeychain(std::shared_ptr<platform::Keychain> keychain, std::string service)
    : keychain_(std::move(keychain)), service_(std::move(service)) {}

std::optional<core::SecretBytes> NetworkLoginKeychain::read(const std::string& account) {
    platform::KeychainCopyResult result = keychain_->copy(item(account));
    // Set up before the status checks, so the plain buffer is wiped on each way out; the returned
    // SecretBytes is built before that.
    core::WipedAtScopeEnd<std::vector<std::uint8_t>> wipe{result.data};
    if (result.status == KeychainStatus::itemNotFound) return std::nullopt;
    if (result.status != KeychainStatus::success) throw NetworkIdentityError::keychain(result.status);
    return core::SecretBytes(result.data.begin(), result.data.end());
}

void NetworkLoginKeychain::write(std::span<const std::uint8_t> data, const std::string& account) {
    // Updating comes first so that an existing item is replaced in place; only itemNotFound leads
    // on to add.
    const std::int32_t updated = keychain_->update(item(account), data);
    if (updated == KeychainStatus::success) return;
    if (updated != KeychainStatus::itemNotFound) throw NetworkIdentityError::keychain(updated);
    // The item can be read once the device has been unlocked after a start, even if locked again,
    // and doesn't move to another device.
    const platform::KeychainAttributes attributes{platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly,
                                                  std::string(itemLabel)};
    const std::int32_t added = keychain_->add(item(account), data, attributes);
    if (added != KeychainStatus::success) throw NetworkIdentityError::keychain(added);
}

void NetworkLoginKeychain::remove(const std::string& account) {
    const std::int32_t status = keychain_->remove(item(account));
    // Removing an item that doesn't exist counts as success, so the call can be repeated.
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound) {
        throw NetworkIdentityError::keychain(status);
    }
}

}  // namespace lumorra::network
