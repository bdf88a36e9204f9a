#pragma once

#include "LumorraCore/errors/Error.h"

#include <cstdint>
#include <string>

namespace lumorra::mackit {

// A failure of the bridge code's private secrets: a keychain status, a stored value that does not
// decode, a file that cannot be read or written, a missing credential, or one made on another computer.
// code() "BridgeCredentialSecretError.<case>"; description() "status(<n>)" or the case name.
class BridgeCredentialSecretError : public core::Error {
public:
    enum class Case { status, invalidStoredValue, invalidFile, credentialMissing, copiedFromAnotherComputer };

    explicit BridgeCredentialSecretError(Case which);
    static BridgeCredentialSecretError keychainStatus(std::int32_t status);

    Case which() const noexcept { return case_; }
    // The keychain status of `status`, else 0.
    std::int32_t status() const noexcept { return status_; }

    std::string typeName() const override { return "BridgeCredentialSecretError"; }
    std::string description() const override;

private:
    BridgeCredentialSecretError(Case which, std::int32_t status);

    Case case_;
    std::int32_t status_ = 0;
};

}  // namespace lumorra::mackit
