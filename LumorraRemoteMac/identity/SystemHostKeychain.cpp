#include "LumorraRemoteMac/identity/SystemHostKeychain.h"

#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraPlatform/keychain/KeychainError.h"

namespace lumorra::host {

using platform::KeychainStatus;

namespace {

platform::KeychainAttributes attributesFor(HostKeychainAccessibility accessibility) {
    platform::KeychainAttributes attributes;
    switch (accessibility) {
    case HostKeychainAccessibility::afterFirstUnlockThisDeviceOnly:
        attributes.accessibility = platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
        break;
    }
    return attributes;
}

}  // namespace

SystemHostKeychain::SystemHostKeychain(std::string service, std::shared_ptr<platform::Keychain> keychain,
                                       core::asio::any_io_executor pool)
    : core::Actor(std::move(pool)), service_(std::move(service)), keychain_(std::move(keychain)) {}

core::asio::awaitable<std::optional<HostKeychain::Bytes>> SystemHostKeychain::data(std::string account) {
    return onStrand([this, account = std::move(account)]() -> core::asio::awaitable<std::optional<Bytes>> {
        platform::KeychainCopyResult result = keychain_->copy(item(account));
        if (result.status == KeychainStatus::itemNotFound) co_return std::nullopt;
        if (result.status != KeychainStatus::success) throw platform::KeychainError(result.status);
        // The platform's buffer is ordinary memory: copied into wiped memory, then wiped itself.
        const core::WipedAtScopeEnd<std::vector<std::uint8_t>> wipe{result.data};
        co_return Bytes(result.data.begin(), result.data.end());
    });
}

core::asio::awaitable<void> SystemHostKeychain::setData(Bytes bytes, std::string account,
                                                    HostKeychainAccessibility accessibility) {
    return onStrand([this, bytes = std::move(bytes), account = std::move(account),
                     accessibility]() mutable -> core::asio::awaitable<void> {
        // What is stored may be a secret: the copy handed in does not outlive the write.
        const core::WipedAtScopeEnd<Bytes> wipe{bytes};
        std::int32_t status = keychain_->update(item(account), bytes);
        if (status == KeychainStatus::itemNotFound) status = keychain_->add(item(account), bytes, attributesFor(accessibility));
        if (status != KeychainStatus::success) throw platform::KeychainError(status);
        co_return;
    });
}

core::asio::awaitable<bool> SystemHostKeychain::addData(Bytes bytes, std::string account,
                                                        HostKeychainAccessibility accessibility) {
    return onStrand([this, bytes = std::move(bytes), account = std::move(account),
                     accessibility]() -> core::asio::awaitable<bool> {
        const std::int32_t status = keychain_->add(item(account), bytes, attributesFor(accessibility));
        if (status == KeychainStatus::duplicateItem) co_return false;
        if (status != KeychainStatus::success) throw platform::KeychainError(status);
        co_return true;
    });
}

core::asio::awaitable<void> SystemHostKeychain::remove(std::string account) {
    return onStrand([this, account = std::move(account)]() -> core::asio::awaitable<void> {
        const std::int32_t status = keychain_->remove(item(account));
        if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound) {
            throw platform::KeychainError(status);
        }
        co_return;
    });
}

}  // namespace lumorra::host
