/*
 * Tests the method that turns an account identifier into a scope, the SHA-256 of the identifier
 * followed by a stored random salt. A request checks the identifier, builds a storage, reads the
 * salt or makes and keeps a new one, and then hashes. The AccountScope fixture puts an in-memory
 * keychain beneath the handlers and counts storages and salts, which shows how far a request got.
 * Expected scopes are computed from the salt found in the keychain, so a request has to succeed
 * before there is anything to compare with. The last test uses the default handlers and real files
 * in a temporary home.
 */
#include "LumorraMacKit/feedback/FeedbackMethods.h"

#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/feedback/MacFeedbackAccountScope.h"
#include "LumorraPlatform/auth/ProductionAuthLocalStorage.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"
#include "tests/support/MethodCalls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

namespace fs = std::filesystem;
using namespace lumorra::mackit;
using lumorra::platform::KeychainStatus;
using lumorra::platform::ProductionAuthLocalStorage;
using lumorra::testing::callMethod;
using lumorra::testing::errorOutcome;
using lumorra::testing::KeychainOperation;
using lumorra::testing::MemoryKeychain;
using lumorra::testing::MethodOutcome;
using lumorra::testing::resultOutcome;
using Bytes = std::vector<std::uint8_t>;
using Object = NativeJSON::Object;

namespace {

Bytes countingBytes(std::size_t size) {
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

struct AccountScope : testing::Test {
    MemoryKeychain keychain;
    lumorra::core::SeededRandom random{7};
    int storagesBuilt = 0;
    int saltsMade = 0;
    // The factories use the keychain, the random source and the counters through this, so the
    // table belongs to this one fixture. A storage is built for each request, but on the same
    // keychain, which is how the salt outlives it.
    NativeMethodTable table = FeedbackMethods::handlers(
        [this] {
            ++storagesBuilt;
            return std::make_unique<ProductionAuthLocalStorage>(keychain);
        },
        [this] {
            ++saltsMade;
            return random.bytes(32);
        });

    // Takes any JSON value, so that numbers and null can be sent as identifiers too.
    MethodOutcome scope(NativeJSON identifier) {
        return callMethod(table, "feedback.accountScope", Object{{"accountIdentifier", std::move(identifier)}});
    }
    // Reads the keychain directly, without building a storage, so the counters stay unchanged.
    std::optional<Bytes> salt() {
        const auto copy = keychain.copy(ProductionAuthLocalStorage::itemOf(FeedbackMethods::saltKey));
        if (copy.status != KeychainStatus::success) return std::nullopt;
        return copy.data;
    }
    // Dereferences the salt, so one must already be stored.
    MethodOutcome expectedScope(std::string_view identifier) {
        return resultOutcome(Object{{"scope", MacFeedbackAccountScope::hash(identifier, *salt())}});
    }
};

}  // namespace

TEST(MacFeedbackAccountScope, Sha256OfTheIdentifierFollowedByTheSalt) {
    EXPECT_EQ(MacFeedbackAccountScope::hash("abc", countingBytes(32)),
              "24d137d4b7bab1e8402ac60368c6d2203693445b6581592be23b451f234eaad4");
    // With both parts empty the identifier is the one reported, so it is checked before the salt.
    const std::pair<std::string_view, Bytes> refused[] = {{"", Bytes{}}, {"", Bytes{1}}, {"abc", Bytes{}}};
    const MacFeedbackAccountScopeError::Kind expected[] = {MacFeedbackAccountScopeError::Kind::emptyIdentifier,
                                                           MacFeedbackAccountScopeError::Kind::emptyIdentifier,
                                                           MacFeedbackAccountScopeError::Kind::emptySalt};
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        try {
            MacFeedbackAccountScope::hash(refused[i].first, refused[i].second);
            ADD_FAILURE() << i;
        } catch (const MacFeedbackAccountScopeError& error) {
            EXPECT_EQ(error.kind(), expected[i]) << i;
        }
    }
}

TEST_F(AccountScope, TheFirstRequestKeepsA32ByteSaltThatLaterRequestsReuse) {
    // Run in a statement of its own: the order in which EXPECT_EQ evaluates its two arguments is
    // unspecified, and expectedScope might look for the salt before it exists.
    const MethodOutcome first = scope("account-1");
    ASSERT_EQ(salt().value_or(Bytes{}).size(), 32u);
    EXPECT_EQ(first, expectedScope("account-1"));
    EXPECT_EQ(scope("account-1"), first);
    EXPECT_EQ(scope("account-2"), expectedScope("account-2"));
    EXPECT_EQ(saltsMade, 1);
    // One storage for each of the three requests, but a single salt between them.
    EXPECT_EQ(storagesBuilt, 3);
}

TEST_F(AccountScope, ASaltOfAnotherLengthIsReplaced) {
    const MethodOutcome first = scope("account-1");
    for (const std::size_t size : {16, 0, 33}) {
        // Puts a salt of the wrong length in place behind the handler's back. Only 32 bytes are
        // accepted; 33 are replaced, not cut down.
        keychain.update(ProductionAuthLocalStorage::itemOf(FeedbackMethods::saltKey), countingBytes(size));
        const MethodOutcome replaced = scope("account-1");
        EXPECT_NE(replaced, first) << size;
        EXPECT_EQ(salt().value_or(Bytes{}).size(), 32u);
        EXPECT_EQ(replaced, expectedScope("account-1"));
    }
    // One salt for the first request and one for each of the three replacements.
    EXPECT_EQ(saltsMade, 4);
}

TEST_F(AccountScope, TheIdentifierIsOneTo256BytesOfTextAndIsCheckedBeforeTheStorage) {
    std::string largest;
    // The limit counts bytes, not characters: 128 two-byte characters fill it exactly, and one
    // more letter makes 257 and is refused.
    for (int i = 0; i < 128; ++i) largest += "\xc3\xa9";  // 256 bytes, 128 characters
    const MethodOutcome accepted = scope(largest);
    EXPECT_EQ(accepted, expectedScope(largest));
    const int built = storagesBuilt;

    for (const NativeJSON& bad : {NativeJSON(largest + "e"), NativeJSON(""), NativeJSON(42), NativeJSON()}) {
        EXPECT_EQ(scope(bad), errorOutcome("feedback_account_invalid")) << bad.toJson().dump().substr(0, 12);
    }
    EXPECT_EQ(callMethod(table, "feedback.accountScope"), errorOutcome("feedback_account_invalid"));
    EXPECT_EQ(callMethod(table, "feedback.accountScope", NativeJSON(NativeJSON::Array{})),
              errorOutcome("feedback_account_invalid"));
    // No refused request got as far as building a storage.
    EXPECT_EQ(storagesBuilt, built);
}

TEST_F(AccountScope, StorageFailuresAndAnEmptySaltAreScopeUnavailable) {
    // A failed read is reported as an error and not taken for a missing salt.
    keychain.failNext(KeychainOperation::copy, KeychainStatus::notAvailable);
    EXPECT_EQ(scope("a"), errorOutcome("feedback_scope_unavailable"));
    // Here the read finds nothing and a salt is made, but it cannot be kept. No scope is returned
    // for it, since the next request would make another salt and give another scope.
    keychain.failNext(KeychainOperation::add, KeychainStatus::io);
    EXPECT_EQ(scope("a"), errorOutcome("feedback_scope_unavailable"));
    EXPECT_EQ(salt(), std::nullopt);

    // hash throws emptySalt for a salt of no bytes; a caller of the method sees the same error as
    // for a failed storage.
    const NativeMethodTable emptySalt = FeedbackMethods::handlers(
        [this] { return std::make_unique<ProductionAuthLocalStorage>(keychain); }, [] { return Bytes{}; });
    EXPECT_EQ(callMethod(emptySalt, "feedback.accountScope", Object{{"accountIdentifier", "a"}}),
              errorOutcome("feedback_scope_unavailable"));
}

TEST(AccountScopeDefaults, TheSaltIsAnOwnerOnlyFileOfADevelopmentBuild) {
    // Has to exist before the first request, because the default storage keeps its file under the
    // home folder.
    lumorra::testing::TemporaryHome home;
    const NativeMethodTable table = FeedbackMethods::handlers();
    const fs::path auth = home.path() / "Library/Application Support/Lumorra/Development/Auth";
    const fs::path file = auth / "ZG9ydmFuZS5mZWVkYmFjay5hY2NvdW50LXNjb3BlLXNhbHQudjE.session";

    const MethodOutcome first = callMethod(table, "feedback.accountScope", Object{{"accountIdentifier", "a"}});
    const std::optional<Bytes> kept = lumorra::testing::contentOf(file);
    ASSERT_EQ(kept.value_or(Bytes{}).size(), 32u);
    EXPECT_EQ(lumorra::testing::modeOf(file), 0600);
    EXPECT_EQ(first, resultOutcome(Object{{"scope", MacFeedbackAccountScope::hash("a", *kept)}}));

    fs::remove(file);
    // The link leads to a file that does not exist, so writing through it would create "planted".
    // The request has to fail and leave nothing there.
    fs::create_symlink(home.path() / "planted", file);
    EXPECT_EQ(callMethod(table, "feedback.accountScope", Object{{"accountIdentifier", "a"}}),
              errorOutcome("feedback_scope_unavailable"));
    EXPECT_FALSE(fs::exists(home.path() / "planted"));
}
