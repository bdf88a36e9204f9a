/*
 * The error for bridge credential secrets: a case, plus a status number that matters for the
 * `status` case. The case name feeds the error code, the message and description(), so the three
 * agree.
 */
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"

#include <string_view>

namespace lumorra::mackit {

namespace {

std::string_view nameOf(BridgeCredentialSecretError::Case which) {
    using Case = BridgeCredentialSecretError::Case;
    switch (which) {
        case Case::status: return "status";
        case Case::invalidStoredValue: return "invalidStoredValue";
        case Case::invalidFile: return "invalidFile";
        case Case::credentialMissing: return "credentialMissing";
        case Case::copiedFromAnotherComputer: return "copiedFromAnotherComputer";
    }
    return "status";
}

// Gives, for example, "BridgeCredentialSecretError.invalidFile"; the status number is not part of
// the code.
std::string codeOf(BridgeCredentialSecretError::Case which) {
    std::string code("BridgeCredentialSecretError.");
    code.append(nameOf(which));
    return code;
}

}  // namespace

BridgeCredentialSecretError::BridgeCredentialSecretError(Case which) : BridgeCredentialSecretError(which, 0) {}

// The base is built before case_ and status_, so its texts come from the parameters.
// keychainStatus(5) has the message "keychain status 5" and the description "status(5)";
// invalidFile uses its bare name for both.
BridgeCredentialSecretError::BridgeCredentialSecretError(Case which, std::int32_t status)
    : Error(codeOf(which), which == Case::status ? "keychain status " + std::to_string(status) : std::string(nameOf(which))),
      case_(which),
      status_(status) {}

BridgeCredentialSecretError BridgeCredentialSecretError::keychainStatus(std::int32_t status) {
    return BridgeCredentialSecretError(Case::status, status);
}

std::string BridgeCredentialSecretError::description() const {
    if (case_ == Case::status) return "status(" + std::to_string(status_) + ")";
    return std::string(nameOf(case_));
}

}  // namespace lumorra::mackit
