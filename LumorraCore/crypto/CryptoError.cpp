/*
 * Gives each kind of crypto failure a fixed text, which becomes the message of the error, while
 * the kind itself is kept beside it.
 */
#include "LumorraCore/crypto/CryptoError.h"

namespace lumorra::core {

std::string_view toWireText(CryptoError::Kind kind) {
    switch (kind) {
        case CryptoError::Kind::invalidKey: return "invalidKey";
        case CryptoError::Kind::invalidSignature: return "invalidSignature";
        case CryptoError::Kind::authenticationFailure: return "authenticationFailure";
        case CryptoError::Kind::incorrectParameterSize: return "incorrectParameterSize";
        case CryptoError::Kind::keyAgreementFailed: return "keyAgreementFailed";
        case CryptoError::Kind::internal: return "internal";
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // when a new kind is not handled above.
    return "internal";
}

CryptoError::CryptoError(Kind kind) : Error(std::string(toWireText(kind))), kind_(kind) {}

CryptoError::CryptoError(Kind kind, const std::string& detail)
    : Error(std::string(toWireText(kind)), detail), kind_(kind) {}

}  // namespace lumorra::core
