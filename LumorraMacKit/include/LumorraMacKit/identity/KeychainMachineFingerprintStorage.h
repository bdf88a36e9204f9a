#pragma once

#include "LumorraMacKit/identity/MachineFingerprintSaltStorage.h"
#include "LumorraPlatform/keychain/Keychain.h"

namespace lumorra::mackit {

// The salt as one generic-password item, preferably in the data-protection keychain; where that
// keychain is out of reach (no entitlement, not available) the user's default keychain serves.
// Unaccepted statuses throw BridgeCredentialSecretError status.
class KeychainMachineFingerprintStorage final : public MachineFingerprintSaltStorage {
public:
    static constexpr const char* service = "com.lumorra.machine-fingerprint.v1";
    static constexpr const char* account = "salt";

    // The keychain must outlive the storage.
    explicit KeychainMachineFingerprintStorage(platform::Keychain& keychain) : keychain_(keychain) {}

    std::optional<std::vector<std::uint8_t>> read() override;
    void addIfAbsent(std::span<const std::uint8_t> bytes) override;
    // Removes the item from both keychains.
    void remove() override;

private:
    platform::Keychain& keychain_;
};

}  // namespace lumorra::mackit
