#pragma once

#include "LumorraMacKit/secrets/BridgeCredentialSecretStorage.h"
#include "LumorraPlatform/keychain/Keychain.h"

#include <string>

namespace lumorra::mackit {

// One engine's credential as the generic-password item "com.lumorra.bridge.<id>.v1" / "credential", kept
// in the data-protection keychain (this device only) and in the legacy login keychain alike. A value found
// only in the legacy keychain is copied, verified, to the data-protection one. Statuses not tolerated throw
// BridgeCredentialSecretError status.
class KeychainBridgeCredentialStorage final : public BridgeCredentialSecretStorage {
public:
    // The keychain must outlive the storage.
    KeychainBridgeCredentialStorage(const std::string& engineId, platform::Keychain& keychain);

    static std::string service(const std::string& engineId);

    std::optional<std::vector<std::uint8_t>> read() override;
    // Removes both items, then adds the value to each keychain that exists.
    void write(std::span<const std::uint8_t> data) override;
    // Updates the items that exist; creates none.
    void replaceInPlace(std::span<const std::uint8_t> data) override;
    void remove() override;

private:
    // Never fails: an unverified copy is removed again, the legacy item kept.
    void copyToThisDeviceOnly(std::span<const std::uint8_t> data);

    platform::KeychainItem legacy_;
    platform::KeychainItem dataProtection_;
    platform::Keychain& keychain_;
};

}  // namespace lumorra::mackit
