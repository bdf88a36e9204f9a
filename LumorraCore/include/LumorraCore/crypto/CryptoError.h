#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>
#include <string_view>

namespace lumorra::core {

// Failure of a cryptographic operation. The wire code is the case name ("authenticationFailure"),
// so a derived code reads "CryptoError.<case>".
class CryptoError : public Error {
public:
    enum class Kind {
        invalidKey,              // key bytes of the wrong size or not a valid key
        invalidSignature,        // signature bytes that cannot be parsed (verification itself returns false)
        authenticationFailure,   // an AEAD box whose tag does not match
        incorrectParameterSize,  // a nonce, box, length or signature of the wrong size
        keyAgreementFailed,      // key agreement refused (for X25519: an all-zero shared secret)
        internal,                // the library failed for a reason outside the inputs
    };

    explicit CryptoError(Kind kind);
    CryptoError(Kind kind, const std::string& detail);

    Kind kind() const noexcept { return kind_; }

    std::string typeName() const override { return "CryptoError"; }
    std::string description() const override { return code(); }

private:
    Kind kind_;
};

std::string_view toWireText(CryptoError::Kind kind);

}  // namespace lumorra::core
