#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <cstdint>
#include <string_view>

namespace lumorra::network {

enum class NetworkIdentityFault {
    keychain,                  // a keychain read, update, add or delete answered `status()`
    invalidRecord,             // a stored record that does not decode or does not make a key
    secureEnclaveUnavailable,  // no Secure Enclave key could be made
};

// The device key's error: code() "NetworkIdentityError.<case>"; keychain carries the status, which
// description() shows as "keychain(<status>)".
class NetworkIdentityError : public core::CaseError<NetworkIdentityError, NetworkIdentityFault> {
public:
    using Kind = NetworkIdentityFault;
    static constexpr std::string_view kTypeName = "NetworkIdentityError";
    static std::string_view caseName(Kind kind) noexcept;

    static NetworkIdentityError keychain(std::int32_t status);
    static NetworkIdentityError invalidRecord() { return NetworkIdentityError(Kind::invalidRecord, 0); }
    static NetworkIdentityError secureEnclaveUnavailable() {
        return NetworkIdentityError(Kind::secureEnclaveUnavailable, 0);
    }

    // The keychain's status; 0 for the other cases.
    std::int32_t status() const noexcept { return status_; }

    friend bool operator==(const NetworkIdentityError& a, const NetworkIdentityError& b) {
        return a.kind() == b.kind() && a.status_ == b.status_;
    }

private:
    NetworkIdentityError(Kind kind, std::int32_t status);

    std::int32_t status_;
};

}  // namespace lumorra::network
