/*
 * Serves feedback.accountScope, which replies with a salted hash of an account identifier instead
 * of the identifier itself. The handler checks the identifier, gets the salt from account storage
 * or creates it, and passes both to MacFeedbackAccountScope::hash. Since the salt is kept, the
 * same identifier gives the same scope until the salt is replaced. Callers see one failure code
 * for a bad identifier and another for trouble with storage or hashing.
 */
#include "LumorraMacKit/feedback/FeedbackMethods.h"

#include "LumorraCore/crypto/Random.h"
#include "LumorraMacKit/feedback/MacFeedbackAccountScope.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "server/NativeMethodBinding.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"

#include <exception>

namespace lumorra::mackit {

namespace {

using platform::AccountSessionStorage;

// Shared as const between the method table and running calls, so the factories live as long as
// either needs them.
struct Group {
    platform::AccountSessionStorageFactory storage;
    FeedbackMethods::RandomSalt randomSalt;
};
using Shared = std::shared_ptr<const Group>;

NativeFailure unavailable() { return NativeFailure("feedback_scope_unavailable"); }

// The kept salt, or a new one that replaces whatever else was kept.
AccountSessionStorage::Bytes salt(const Group& group) {
    try {
        std::unique_ptr<AccountSessionStorage> storage = group.storage();
        if (!storage) throw unavailable();
        std::optional<AccountSessionStorage::Bytes> kept = storage->retrieve(FeedbackMethods::saltKey);
        // A kept value of the wrong length is not used; it falls through and is overwritten.
        if (kept && kept->size() == FeedbackMethods::saltBytes) return std::move(*kept);
        AccountSessionStorage::Bytes fresh = group.randomSalt();
        // Stored before it is returned: if storing throws, no scope is made from a salt that would
        // be lost.
        storage->store(FeedbackMethods::saltKey, fresh);
        return fresh;
    } catch (...) {
        throw unavailable();
    }
}

// Runs without a suspension from the salt read to the reply, so two requests never both create a salt.
boost::asio::awaitable<NativeJSON> accountScopeMethod(Shared group, NativeJSON params, NativeEvents) {
    const NativeJSON* member = params.find("accountIdentifier");
    const std::string* identifier = member ? member->stringValue() : nullptr;
    // The limit counts bytes, not characters. A missing or non-string member fails the same way as
    // an empty one.
    if (!identifier || identifier->empty() || identifier->size() > FeedbackMethods::maximumAccountIdentifierBytes) {
        throw NativeFailure("feedback_account_invalid");
    }
    const AccountSessionStorage::Bytes kept = salt(*group);
    std::string scope;
    try {
        scope = MacFeedbackAccountScope::hash(*identifier, kept);
    } catch (const std::exception&) {
        throw unavailable();
    }
    co_return NativeJSON::Object{{"scope", std::move(scope)}};
}

}  // namespace

std::vector<std::uint8_t> FeedbackMethods::secureSalt() { return core::secureRandomBytes(saltBytes); }

NativeMethodTable FeedbackMethods::handlers() {
    return handlers([] { return platform::MacAuthStoragePolicy::makeStorage(); }, secureSalt);
}

NativeMethodTable FeedbackMethods::handlers(platform::AccountSessionStorageFactory storage, RandomSalt randomSalt) {
    const Shared group = std::make_shared<const Group>(Group{std::move(storage), std::move(randomSalt)});
    return {{"feedback.accountScope", bindMethod(group, accountScopeMethod)}};
}

}  // namespace lumorra::mackit
