#pragma once

#include "LumorraCore/crypto/SecretMemory.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/errors/Error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// Binds a stored login password to one account on one Mac: two 64-hex texts.
struct AutoUnlockCredentialContext {
    std::string accountHash;
    std::string machineId;
    bool operator==(const AutoUnlockCredentialContext&) const = default;
};

enum class AutoUnlockCredentialAvailability { notConfigured, ready, unavailableInLoginWindow, invalidRecord };

// "notConfigured", "ready", "unavailableInLoginWindow", "invalidRecord".
std::string_view availabilityName(AutoUnlockCredentialAvailability availability);

class AutoUnlockCredentialStoreError : public core::Error {
public:
    enum class Case { invalidInput, invalidRecord };

    explicit AutoUnlockCredentialStoreError(Case which);

    Case which() const noexcept { return case_; }
    std::string typeName() const override { return "AutoUnlockCredentialStoreError"; }
    std::string description() const override { return code(); }

private:
    Case case_;
};

// The store of the auto-unlock password.
class AutoUnlockSecretStore {
public:
    // The password stays in wiped memory from the record to the unlocker.
    using Bytes = core::SecretBytes;

    virtual ~AutoUnlockSecretStore() = default;

    // Throws invalidInput for an empty secret or a hash that is not 64 hexadecimal digits; keychain
    // failures pass through.
    virtual core::asio::awaitable<void> enroll(Bytes secret, AutoUnlockCredentialContext context) = 0;
    // nullopt when nothing is stored; invalidRecord for a damaged or foreign record.
    virtual core::asio::awaitable<std::optional<Bytes>> load(AutoUnlockCredentialContext context) = 0;
    virtual core::asio::awaitable<void> remove() = 0;
    // Never throws.
    virtual core::asio::awaitable<AutoUnlockCredentialAvailability> availability(AutoUnlockCredentialContext context) = 0;
};

}  // namespace lumorra::host
