/*
 * Tests the keychain get, set and delete methods, which serve a single item, the signed-in
 * session. A value arrives as Base64 of the session's client form, is stored in the standard form
 * and is answered in the client form again. The fixture joins the handlers to an in-memory
 * keychain and counts how often a storage is built, so tests can prove that a refused request
 * never got that far. The last test uses the default handlers, which write to a file under a
 * temporary home.
 */
#include "LumorraMacKit/methods/KeychainMethods.h"

#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraPlatform/auth/AuthSessionRecord.h"
#include "LumorraPlatform/auth/ProductionAuthLocalStorage.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"
#include "tests/support/MethodCalls.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace lumorra::mackit;
using lumorra::platform::AuthSessionCodec;
using lumorra::platform::AuthSessionCoding;
using lumorra::platform::AuthSessionRecord;
using lumorra::platform::AuthSessionStorageKey;
using lumorra::platform::KeychainStatus;
using lumorra::platform::ProductionAuthLocalStorage;
using lumorra::testing::callMethod;
using lumorra::testing::errorOutcome;
using lumorra::testing::KeychainCall;
using lumorra::testing::KeychainOperation;
using lumorra::testing::MemoryKeychain;
using lumorra::testing::MethodOutcome;
using lumorra::testing::resultOutcome;
using Bytes = std::vector<std::uint8_t>;
using Object = NativeJSON::Object;

namespace {

const AuthSessionRecord session{
    .accessToken = "header.payload/sig",
    .tokenType = "bearer",
    .refreshToken = "refresh",
    .expiresIn = 3600,
    .expiresAt = 1700000000,
    .user = {{"id", "user-1"}},
};

Bytes encoded(const AuthSessionRecord& record, AuthSessionCoding coding) { return AuthSessionCodec::encode(record, coding); }
std::string base64(const Bytes& bytes) { return lumorra::core::base64Encode(bytes); }
Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }
// Nests an encoded record under a "session" key by joining text, so the record's own bytes stay
// exactly as the codec wrote them.
Bytes wrapped(const Bytes& record) {
    std::string text = R"({"session":)";
    text.append(record.begin(), record.end()).append("}");
    return bytesOf(text);
}

// A session whose client form is exactly `size` bytes long.
Bytes clientSessionOfSize(std::size_t size) {
    // The size with an empty token is measured first, then the token is filled with letters that
    // take one byte each in JSON. If the bare form took 300 bytes, a size of 32768 would need
    // 32468 letters. The size must not be below the bare one, or the unsigned subtraction wraps
    // around.
    AuthSessionRecord record = session;
    record.accessToken.clear();
    const std::size_t bare = encoded(record, AuthSessionCoding::client).size();
    record.accessToken.assign(size - bare, 'a');
    return encoded(record, AuthSessionCoding::client);
}

// The defaults name the one item the methods accept; a test overrides a part to get a refused one.
Object item(std::string service = std::string(KeychainMethods::service),
            std::string account = std::string(AuthSessionStorageKey)) {
    return {{"service", std::move(service)}, {"account", std::move(account)}};
}

Object withValue(Object params, NativeJSON value) {
    params.insert_or_assign("value", std::move(value));
    return params;
}

const lumorra::platform::KeychainItem sessionItem = ProductionAuthLocalStorage::itemOf(AuthSessionStorageKey);

// The handlers' factory captures this fixture and reads its members on every call. A test can
// therefore change onBuild after the table is made, and every storage built shares the same
// keychain.
struct KeychainMethodsTest : testing::Test {
    MemoryKeychain keychain;
    int storagesBuilt = 0;
    std::function<void()> onBuild = [] {};
    NativeMethodTable table = KeychainMethods::handlers([this] {
        ++storagesBuilt;
        onBuild();
        return std::make_unique<ProductionAuthLocalStorage>(keychain);
    });

    MethodOutcome call(const std::string& method, NativeJSON params) { return callMethod(table, method, std::move(params)); }
    MethodOutcome set(const Bytes& value) { return call("keychain.set", withValue(item(), base64(value))); }
    MethodOutcome get() { return call("keychain.get", item()); }
    // Reads the keychain directly, past the handlers, so it leaves storagesBuilt alone but does
    // add a copy to the keychain's call log.
    std::optional<Bytes> stored() {
        const auto copy = keychain.copy(sessionItem);
        if (copy.status != KeychainStatus::success) return std::nullopt;
        return copy.data;
    }
};

}  // namespace

TEST_F(KeychainMethodsTest, OnlyTheOneSessionItemIsReachableAndOthersAreDeniedBeforeAnyStorage) {
    const NativeJSON refused[] = {
        NativeJSON(NativeJSON::Array{}),
        Object{{"account", std::string(AuthSessionStorageKey)}},
        item("com.lumorra.mac.personal-model.v1"),
        item(std::string(KeychainMethods::service), "chatgpt-plan"),
        Object{{"service", 1}, {"account", std::string(AuthSessionStorageKey)}},
        Object{{"service", std::string(KeychainMethods::service)}, {"account", nullptr}},
    };
    const std::string value = base64(encoded(session, AuthSessionCoding::client));
    for (const NativeJSON& params : refused) {
        // A valid session is added to the object cases, so a set can be denied for its item alone
        // and not for a missing value. The array has no object to extend and goes in as it is.
        const NativeJSON withSession = params.objectValue() ? NativeJSON(withValue(*params.objectValue(), value)) : params;
        for (const char* method : {"keychain.get", "keychain.set", "keychain.delete"}) {
            EXPECT_EQ(call(method, withSession), errorOutcome("keychain_item_denied")) << method << " " << params.toJson().dump();
        }
    }
    // The denial comes before the factory runs, for reads and deletes as well as for writes.
    EXPECT_EQ(storagesBuilt, 0);
    EXPECT_TRUE(keychain.calls().empty());
}

TEST_F(KeychainMethodsTest, SetKeepsTheStandardFormAndGetAnswersTheClientForm) {
    // With nothing stored, a get answers null and a delete succeeds; neither is an error.
    EXPECT_EQ(get(), resultOutcome(nullptr));
    EXPECT_EQ(call("keychain.delete", item()), resultOutcome(nullptr));

    EXPECT_EQ(set(encoded(session, AuthSessionCoding::client)), resultOutcome(nullptr));
    EXPECT_EQ(stored(), encoded(session, AuthSessionCoding::standard));
    EXPECT_EQ(get(), resultOutcome(Object{{"value", base64(encoded(session, AuthSessionCoding::client))}}));

    EXPECT_EQ(call("keychain.delete", item()), resultOutcome(nullptr));
    EXPECT_EQ(get(), resultOutcome(nullptr));
    // The six are get, delete, set, get, delete and get. The stored() check in between bypasses
    // the factory.
    EXPECT_EQ(storagesBuilt, 6);  // one storage per request
}

TEST_F(KeychainMethodsTest, TheSameSessionTwiceWritesOnceAndAnItemOfAnotherProcessIsUpdated) {
    // Stored content that is not a session: the first set finds an item it can't match, tries to
    // add, meets the duplicate and updates it.
    ASSERT_EQ(keychain.add(sessionItem, bytesOf("{}"), {}), KeychainStatus::success);
    EXPECT_EQ(set(encoded(session, AuthSessionCoding::client)), resultOutcome(nullptr));
    EXPECT_EQ(set(encoded(session, AuthSessionCoding::client)), resultOutcome(nullptr));
    EXPECT_EQ(stored(), encoded(session, AuthSessionCoding::standard));
    std::vector<KeychainOperation> writes;
    for (const KeychainCall& call : keychain.calls()) {
        // Copies are left out because both the handlers and stored() make them, and just the order
        // of writes matters here.
        if (call.operation != KeychainOperation::copy) writes.push_back(call.operation);
    }
    // The test's own add, then the duplicate add and its update; the second set writes nothing.
    EXPECT_EQ(writes, (std::vector{KeychainOperation::add, KeychainOperation::add, KeychainOperation::update}));
}

TEST_F(KeychainMethodsTest, GetReadsAnyOfTheFourStoredFormsAndRefusesOthers) {
    // An empty outcome marks the forms that must decode; its place is taken below by the one
    // client-form answer they all share.
    const std::pair<Bytes, MethodOutcome> cases[] = {
        {encoded(session, AuthSessionCoding::standard), {}},
        {encoded(session, AuthSessionCoding::client), {}},
        {wrapped(encoded(session, AuthSessionCoding::standard)), {}},
        {wrapped(encoded(session, AuthSessionCoding::client)), {}},
        {bytesOf(R"({"session":{}})"), errorOutcome("keychain_value_invalid")},
        {bytesOf("not json"), errorOutcome("keychain_value_invalid")},
        {Bytes{0xff, 0xfe}, errorOutcome("keychain_value_invalid")},
    };
    const MethodOutcome session64 = resultOutcome(Object{{"value", base64(encoded(session, AuthSessionCoding::client))}});
    for (const auto& [bytes, outcome] : cases) {
        // Clears the item of the round before, since adding over it would report a duplicate. In
        // the first round there is nothing to remove, so the status is not checked.
        keychain.remove(sessionItem);
        ASSERT_EQ(keychain.add(sessionItem, bytes, {}), KeychainStatus::success);
        EXPECT_EQ(get(), outcome.error.empty() ? session64 : outcome) << std::string(bytes.begin(), bytes.end());
    }
}

TEST_F(KeychainMethodsTest, SetTakesOnlyTheClientFormOfAtMost32768BytesInStrictBase64) {
    const Bytes largest = clientSessionOfSize(KeychainMethods::maximumSessionBytes);
    const std::string client64 = base64(encoded(session, AuthSessionCoding::client));
    // The values fail at different stages: wrong type, empty text, broken Base64, one byte too
    // many, and then well-formed Base64 whose content is the wrapped form, the standard form or no
    // session at all. Forms that a get can read from storage are still refused here.
    const NativeJSON refused[] = {
        nullptr,
        42,
        "",
        client64.substr(0, client64.size() - 1),  // padding cut short
        client64.substr(0, 8) + "\n" + client64.substr(8),
        "####",
        base64(clientSessionOfSize(KeychainMethods::maximumSessionBytes + 1)),
        base64(wrapped(encoded(session, AuthSessionCoding::client))),
        base64(encoded(session, AuthSessionCoding::standard)),
        base64(bytesOf("[]")),
    };
    for (const NativeJSON& value : refused) {
        EXPECT_EQ(call("keychain.set", withValue(item(), value)), errorOutcome("keychain_value_invalid"))
            << value.toJson().dump().substr(0, 80);
    }
    // A request without any value gets the same error as one with a bad value.
    EXPECT_EQ(call("keychain.set", item()), errorOutcome("keychain_value_invalid"));
    EXPECT_EQ(storagesBuilt, 0);
    EXPECT_TRUE(keychain.calls().empty());

    // Makes sure the helper really hit the edge, so the acceptance below is of 32768 bytes and the
    // refusal above of 32769.
    ASSERT_EQ(largest.size(), 32768u);
    EXPECT_EQ(set(largest), resultOutcome(nullptr));
    EXPECT_EQ(stored(), encoded(AuthSessionCodec::decode(largest, AuthSessionCoding::client), AuthSessionCoding::standard));
}

TEST_F(KeychainMethodsTest, StorageFailuresAreUnavailableWithoutTheStoragesText) {
    ASSERT_EQ(set(encoded(session, AuthSessionCoding::client)), resultOutcome(nullptr));
    const Bytes before = *stored();
    // A different token is needed to reach a write: setting the stored session again would skip
    // the add, and the failure planned for it would not be met.
    AuthSessionRecord changed = session;
    changed.accessToken = "other";
    const Bytes other = encoded(changed, AuthSessionCoding::client);

    keychain.failNext(KeychainOperation::copy, KeychainStatus::notAvailable);
    EXPECT_EQ(get(), errorOutcome("keychain_unavailable"));
    // An add that fails for a reason other than a duplicate is reported and does not turn into an
    // update.
    keychain.failNext(KeychainOperation::add, KeychainStatus::notAvailable);
    EXPECT_EQ(set(other), errorOutcome("keychain_unavailable"));
    keychain.failNext(KeychainOperation::remove, KeychainStatus::io);
    EXPECT_EQ(call("keychain.delete", item()), errorOutcome("keychain_unavailable"));
    // None of the failed calls changed the stored session.
    EXPECT_EQ(stored(), before);

    // The factory itself now fails. Its exception must end as the same plain error, with none of
    // its text in the reply.
    onBuild = [] { throw std::runtime_error("secret detail"); };
    for (const char* method : {"keychain.get", "keychain.delete"}) {
        EXPECT_EQ(call(method, item()), errorOutcome("keychain_unavailable")) << method;
    }
    EXPECT_EQ(set(other), errorOutcome("keychain_unavailable"));
}

TEST(KeychainMethods, DevelopmentBuildsKeepTheSessionInAnOwnerOnlyFileAndRefuseALinkedFolder) {
    lumorra::testing::TemporaryHome home;
    // Without a factory argument the handlers choose their own storage, here a file below the home
    // folder. The home must be in place before the calls.
    const NativeMethodTable table = KeychainMethods::handlers();
    const fs::path auth = home.path() / "Library/Application Support/Lumorra/Development/Auth";
    const Bytes client = encoded(session, AuthSessionCoding::client);

    EXPECT_EQ(callMethod(table, "keychain.set", withValue(item(), base64(client))), resultOutcome(nullptr));
    const fs::path file = auth / "bHVtb3JyYS1hdXRoLXNlc3Npb24.session";
    EXPECT_EQ(lumorra::testing::contentOf(file), encoded(session, AuthSessionCoding::standard));
    EXPECT_EQ(lumorra::testing::modeOf(file), 0600);

    // The folder moves away and a link takes its place, so the old path still leads to the same
    // session file. The three calls must fail because of the link, not because the file is
    // missing.
    fs::rename(auth, home.path() / "elsewhere");
    fs::create_directory_symlink(home.path() / "elsewhere", auth);
    EXPECT_EQ(callMethod(table, "keychain.get", item()), errorOutcome("keychain_unavailable"));
    EXPECT_EQ(callMethod(table, "keychain.set", withValue(item(), base64(client))), errorOutcome("keychain_unavailable"));
    EXPECT_EQ(callMethod(table, "keychain.delete", item()), errorOutcome("keychain_unavailable"));
    // The refused delete did not reach through the link.
    EXPECT_TRUE(fs::exists(home.path() / "elsewhere" / file.filename()));
}
