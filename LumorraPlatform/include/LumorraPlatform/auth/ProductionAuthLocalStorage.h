#pragma once

#include "LumorraPlatform/auth/AccountSessionStorage.h"
#include "LumorraPlatform/keychain/Keychain.h"

#include <string_view>

namespace lumorra::platform {

// Each key is one generic-password item of the user's default keychain: this service, the key as the
// account, the value as the data. Failures throw KeychainError with the keychain's status.
class ProductionAuthLocalStorage final : public AccountSessionStorage {
public:
    static constexpr std::string_view service = "com.lumorra.mac.auth.production.v1";

    // The keychain must outlive the storage.
    explicit ProductionAuthLocalStorage(Keychain& keychain) : keychain_(keychain) {}

    static KeychainItem itemOf(std::string_view key);

    // Skips the write when the item already holds these bytes; an existing item (also one another
    // process added) is updated in place.
    void store(std::string_view key, std::span<const std::uint8_t> value) override;
    std::optional<Bytes> retrieve(std::string_view key) override;
    void remove(std::string_view key) override;

private:
    Keychain& keychain_;
};

}  // namespace lumorra::platform
