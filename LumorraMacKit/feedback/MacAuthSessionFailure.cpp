/*
 * Gives each sign-in session failure a fixed case name and, for some kinds, a sentence in the
 * user's language. errorDescription looks up the catalogue and key through textOf and resolves the
 * language at each call.
 */
#include "LumorraMacKit/feedback/MacAuthSessionFailure.h"

#include "LumorraRemoteProtocol/text/MacL10nGenerated.h"

namespace lumorra::mackit {

namespace {

namespace l10n = protocol::MacL10nGenerated;

// Holds the function that returns the catalogue, not the catalogue, so it is fetched only when a
// text is really needed.
struct Text {
    const protocol::LumorraStringCatalog& (*catalogue)();
    std::string_view key;
};

std::optional<Text> textOf(MacAuthSessionFailureKind kind) {
    using Kind = MacAuthSessionFailureKind;
    // Without a default branch, compilers can warn when a new kind is not handled here.
    switch (kind) {
        case Kind::localSignOutFailed: return Text{l10n::textCatalog, "signOutLocalFailure"};
        case Kind::invalidRefreshCandidate: return Text{l10n::authCatalog, "verificationIncomplete"};
        case Kind::reauthenticationAccountMismatch: return Text{l10n::authCatalog, "wrongAccount"};
        case Kind::secondFactorCheckUnavailable: return Text{l10n::authCatalog, "secondFactorCheckFailed"};
        // These kinds have no text of their own, so errorDescription returns nullopt and the
        // caller must cope with that.
        case Kind::signedOut:
        case Kind::accountChanged:
        case Kind::signOutInProgress:
        case Kind::sessionRevoked: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string_view MacAuthSessionFailure::caseName(Kind kind) noexcept {
    switch (kind) {
        case Kind::signedOut: return "signedOut";
        case Kind::accountChanged: return "accountChanged";
        case Kind::signOutInProgress: return "signOutInProgress";
        case Kind::localSignOutFailed: return "localSignOutFailed";
        case Kind::invalidRefreshCandidate: return "invalidRefreshCandidate";
        case Kind::sessionRevoked: return "sessionRevoked";
        case Kind::reauthenticationAccountMismatch: return "reauthenticationAccountMismatch";
        case Kind::secondFactorCheckUnavailable: return "secondFactorCheckUnavailable";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

std::optional<std::string> MacAuthSessionFailure::errorDescription(
    const protocol::LumorraLanguageSources& languages) const {
    const std::optional<Text> text = textOf(kind());
    if (!text) return std::nullopt;
    return text->catalogue().text(text->key, protocol::LumorraLocale::current(languages));
}

}  // namespace lumorra::mackit
