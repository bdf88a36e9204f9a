#pragma once

#include "LumorraCore/errors/CaseError.h"
#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

enum class MacAuthSessionFailureKind {
    signedOut,
    accountChanged,
    signOutInProgress,
    localSignOutFailed,
    invalidRefreshCandidate,
    sessionRevoked,
    reauthenticationAccountMismatch,
    secondFactorCheckUnavailable,
};

// A failure of the account session: code() "MacAuthSessionFailure.<case>".
class MacAuthSessionFailure : public core::CaseError<MacAuthSessionFailure, MacAuthSessionFailureKind> {
public:
    using Kind = MacAuthSessionFailureKind;
    static constexpr std::string_view kTypeName = "MacAuthSessionFailure";
    static std::string_view caseName(Kind kind) noexcept;

    explicit MacAuthSessionFailure(Kind kind) : CaseError(kind, "") {}

    // The case name alone: these cases carry nothing.
    std::string description() const override { return std::string(caseName(kind())); }

    // The text for the user in the current language, looked up anew on every call; nothing for the
    // cases the user is never shown (signedOut, accountChanged, signOutInProgress, sessionRevoked).
    std::optional<std::string> errorDescription(const protocol::LumorraLanguageSources& languages) const;

    friend bool operator==(const MacAuthSessionFailure& a, const MacAuthSessionFailure& b) noexcept {
        return a.kind() == b.kind();
    }
};

}  // namespace lumorra::mackit
