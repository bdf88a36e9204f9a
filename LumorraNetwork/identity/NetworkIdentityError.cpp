/*
 * Names the kinds of identity error and builds them; only a keychain error carries its status
 * number as detail text.
 */
#include "LumorraNetwork/identity/NetworkIdentityError.h"

#include <string>

namespace lumorra::network {

std::string_view NetworkIdentityError::caseName(Kind kind) noexcept {
    switch (kind) {
    case Kind::keychain: return "keychain";
    case Kind::invalidRecord: return "invalidRecord";
    case Kind::secureEnclaveUnavailable: return "secureEnclaveUnavailable";
    }
    // Reached only when kind holds a value that matches none of the cases above.
    return "invalidRecord";
}

NetworkIdentityError NetworkIdentityError::keychain(std::int32_t status) {
    return NetworkIdentityError(Kind::keychain, status);
}

NetworkIdentityError::NetworkIdentityError(Kind kind, std::int32_t status)
    : CaseError(kind, kind == Kind::keychain ? std::to_string(status) : std::string()), status_(status) {}

}  // namespace lumorra::network
