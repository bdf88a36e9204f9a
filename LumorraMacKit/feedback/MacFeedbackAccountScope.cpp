/*
 * Hashes an account identifier together with a salt into hexadecimal SHA-256 text, refusing either
 * one when empty.
 */
#include "LumorraMacKit/feedback/MacFeedbackAccountScope.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Utf8.h"

namespace lumorra::mackit {

std::string_view MacFeedbackAccountScopeError::caseName(Kind kind) noexcept {
    switch (kind) {
        case Kind::emptyIdentifier: return "emptyIdentifier";
        case Kind::emptySalt: return "emptySalt";
    }
    return "unknown";
}

std::string MacFeedbackAccountScope::hash(std::string_view accountIdentifier, std::span<const std::uint8_t> salt) {
    if (accountIdentifier.empty()) throw MacFeedbackAccountScopeError(MacFeedbackAccountScopeError::Kind::emptyIdentifier);
    if (salt.empty()) throw MacFeedbackAccountScopeError(MacFeedbackAccountScopeError::Kind::emptySalt);
    core::Sha256 digest;
    // Identifier first, then salt, with nothing between them. Changing this order would change the
    // scope of every account, so new results would no longer match earlier ones.
    digest.update(core::asBytes(accountIdentifier));
    digest.update(salt);
    return core::hexEncode(digest.finish());
}

}  // namespace lumorra::mackit
