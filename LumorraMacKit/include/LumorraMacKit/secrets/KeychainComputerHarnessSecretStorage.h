#pragma once

#include "LumorraMacKit/secrets/ComputerHarnessSecretStorage.h"
#include "LumorraPlatform/keychain/Keychain.h"

namespace lumorra::mackit {

// The secret as one generic-password item of the user's default keychain, its text as UTF-8 data.
// Statuses other than success (and item-not-found where it means "none") throw platform::KeychainError.
class KeychainComputerHarnessSecretStorage final : public ComputerHarnessSecretStorage {
public:
    // The keychain must outlive the storage.
    KeychainComputerHarnessSecretStorage(std::string service, std::string account, platform::Keychain& keychain)
        : item_{std::move(service), std::move(account), false}, keychain_(keychain) {}

    // Data that is not UTF-8 reads as nothing.
    std::optional<std::string> read() override;
    // Deletes the item, then adds it anew.
    void write(std::string_view secret) override;
    void remove() override;

private:
    platform::KeychainItem item_;
    platform::Keychain& keychain_;
};

}  // namespace lumorra::mackit
