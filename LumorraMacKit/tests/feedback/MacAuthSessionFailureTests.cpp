/*
 * Checks which authentication failures give the user a text and in which language that text comes.
 * Both tests build a failure from its kind and ask for the description with hand-made language
 * sources, so the expected text does not depend on the language settings of the machine. The first
 * pins the English wording; the second pins the order of languages by comparing texts, without
 * quoting a translation.
 */
#include "LumorraMacKit/feedback/MacAuthSessionFailure.h"

#include <gtest/gtest.h>

using namespace lumorra::mackit;
using Kind = MacAuthSessionFailureKind;

namespace {

// Both sources own a copy of their list, so the result may outlive the arguments. A null choice
// stands for a user who picked no language.
lumorra::protocol::LumorraLanguageSources languages(std::optional<std::string> chosen, std::vector<std::string> system) {
    return {[chosen] { return chosen; }, [system] { return system; }};
}

}  // namespace

TEST(MacAuthSessionFailure, ShownCasesHaveTheirCatalogueTextAndTheRestNone) {
    const auto english = languages(std::nullopt, {"en-GB"});
    // A nullopt here is an expectation too: that kind must give no text at all, not an empty one.
    const std::pair<Kind, std::optional<std::string>> cases[] = {
        {Kind::signedOut, std::nullopt},
        {Kind::accountChanged, std::nullopt},
        {Kind::signOutInProgress, std::nullopt},
        {Kind::localSignOutFailed,
         "Couldn't remove the sign-in credentials from this Mac. Please try signing out again."},
        {Kind::invalidRefreshCandidate, "Verification didn't finish. Try again."},
        {Kind::sessionRevoked, std::nullopt},
        {Kind::reauthenticationAccountMismatch, "Verify with this same account. Another account can't be used here."},
        {Kind::secondFactorCheckUnavailable,
         "Couldn't check this account's two-step verification. Check your connection and try again."},
    };
    for (const auto& [kind, text] : cases) {
        EXPECT_EQ(MacAuthSessionFailure(kind).errorDescription(english), text) << MacAuthSessionFailure::caseName(kind);
    }
    EXPECT_EQ(MacAuthSessionFailure(Kind::sessionRevoked).code(), "MacAuthSessionFailure.sessionRevoked");
    EXPECT_EQ(MacAuthSessionFailure(Kind::sessionRevoked).description(), "sessionRevoked");
    EXPECT_EQ(MacAuthSessionFailure(Kind::signedOut), MacAuthSessionFailure(Kind::signedOut));
}

TEST(MacAuthSessionFailure, TheUsersChosenLanguageComesBeforeTheSystems) {
    const MacAuthSessionFailure failure(Kind::invalidRefreshCandidate);
    const auto german = failure.errorDescription(languages("de", {"fr-FR"}));
    const auto french = failure.errorDescription(languages(std::nullopt, {"fr-FR"}));
    ASSERT_TRUE(german && french);
    EXPECT_NE(*german, *french);
    EXPECT_NE(*german, "Verification didn't finish. Try again.");
    // An empty system list must not disturb the chosen language.
    EXPECT_EQ(failure.errorDescription(languages("de", {})), german);
}
