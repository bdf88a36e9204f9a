#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumorra::mackit {

enum class MacFeedbackAccountScopeErrorKind { emptyIdentifier, emptySalt };

class MacFeedbackAccountScopeError
    : public core::CaseError<MacFeedbackAccountScopeError, MacFeedbackAccountScopeErrorKind> {
public:
    using Kind = MacFeedbackAccountScopeErrorKind;
    static constexpr std::string_view kTypeName = "MacFeedbackAccountScopeError";
    static std::string_view caseName(Kind kind) noexcept;

    explicit MacFeedbackAccountScopeError(Kind kind) : CaseError(kind, "") {}
};

// A stable pseudonym of an account on this installation.
struct MacFeedbackAccountScope {
    // Lower-case hexadecimal SHA-256 of the identifier's UTF-8 bytes followed directly by the salt.
    // An empty identifier, then an empty salt, throws MacFeedbackAccountScopeError.
    static std::string hash(std::string_view accountIdentifier, std::span<const std::uint8_t> salt);
};

}  // namespace lumorra::mackit
