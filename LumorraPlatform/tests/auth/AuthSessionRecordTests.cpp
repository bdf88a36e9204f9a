/*
 * Checks the two JSON forms of a session record, their exact text and what the decoder refuses.
 * One sample record is encoded in both forms, read back in the matching one and rejected in the
 * other. Malformed inputs are told apart by exception: StrictJsonError for text that is not strict
 * JSON, JsonReadError for valid JSON of the wrong shape.
 */
#include "LumorraPlatform/auth/AuthSessionRecord.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

#include <gtest/gtest.h>

using lumorra::core::JsonReadError;
using lumorra::core::StrictJsonError;
using lumorra::platform::AuthSessionCodec;
using lumorra::platform::AuthSessionCoding;
using lumorra::platform::AuthSessionRecord;

namespace {

// The span only points into the text, so the string behind it has to outlive the call that reads
// the bytes.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string textOf(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The values are chosen to show differences in the output: a slash in the token, a fraction in the
// expiry time and user members given out of alphabetical order.
const AuthSessionRecord record{
    .accessToken = "a.b/c",
    .tokenType = "bearer",
    .refreshToken = "r",
    .expiresIn = 3600,
    .expiresAt = 1700000000.5,
    .user = {{"id", "u-1"}, {"email", "x@example.com"}},
};

}  // namespace

TEST(AuthSessionCodec, EachCodingHasItsOwnMemberNamesAndReadsOnlyThem) {
    const std::string standard = textOf(AuthSessionCodec::encode(record, AuthSessionCoding::standard));
    const std::string client = textOf(AuthSessionCodec::encode(record, AuthSessionCoding::client));
    // The standard form writes the slash as \/ and the client form leaves it bare. Both sort
    // members by name, in `user` as well, so the text can be compared exactly.
    EXPECT_EQ(standard,
              R"({"accessToken":"a.b\/c","expiresAt":1700000000.5,"expiresIn":3600,"refreshToken":"r",)"
              R"("tokenType":"bearer","user":{"email":"x@example.com","id":"u-1"}})");
    EXPECT_EQ(client,
              R"({"access_token":"a.b/c","expires_at":1700000000.5,"expires_in":3600,"refresh_token":"r",)"
              R"("token_type":"bearer","user":{"email":"x@example.com","id":"u-1"}})");

    EXPECT_EQ(AuthSessionCodec::decode(bytesOf(standard), AuthSessionCoding::standard), record);
    EXPECT_EQ(AuthSessionCodec::decode(bytesOf(client), AuthSessionCoding::client), record);
    // The wrong coding finds none of the names it needs and must throw; filling in defaults would
    // yield an empty session.
    EXPECT_THROW(AuthSessionCodec::decode(bytesOf(standard), AuthSessionCoding::client), JsonReadError);
    EXPECT_THROW(AuthSessionCodec::decode(bytesOf(client), AuthSessionCoding::standard), JsonReadError);

    // The wrapped form is an object whose "session" member holds the record. Neither decoder
    // accepts the other's form, so the caller has to know which one it has.
    const std::string wrapped = R"({"session":)" + client + "}";
    EXPECT_EQ(AuthSessionCodec::decodeWrapped(bytesOf(wrapped), AuthSessionCoding::client), record);
    EXPECT_THROW(AuthSessionCodec::decode(bytesOf(wrapped), AuthSessionCoding::client), JsonReadError);
    EXPECT_THROW(AuthSessionCodec::decodeWrapped(bytesOf(client), AuthSessionCoding::client), JsonReadError);
}

TEST(AuthSessionCodec, RefusesOtherShapesAndIgnoresUnknownMembers) {
    const std::string valid =
        R"({"access_token":"a","expires_at":1,"expires_in":2,"refresh_token":"r","token_type":"t","user":{}})";
    const auto decode = [](std::string_view text) { return AuthSessionCodec::decode(bytesOf(text), AuthSessionCoding::client); };

    // Dropping the closing brace lets an extra member be appended to the valid text.
    EXPECT_EQ(decode(valid.substr(0, valid.size() - 1) + R"(,"provider_token":null})").accessToken, "a");
    // Apart from the bare array, each text departs from the valid one in a single member: missing,
    // or of the wrong type. The quoted "1" shows that numbers are not read from strings, and null
    // does not pass for an empty user.
    for (const std::string_view text : {
             "[]",
             R"({"access_token":"a","expires_at":1,"expires_in":2,"refresh_token":"r","token_type":"t"})",
             R"({"access_token":1,"expires_at":1,"expires_in":2,"refresh_token":"r","token_type":"t","user":{}})",
             R"({"access_token":"a","expires_at":"1","expires_in":2,"refresh_token":"r","token_type":"t","user":{}})",
             R"({"access_token":"a","expires_at":1,"expires_in":2,"refresh_token":"r","token_type":"t","user":[]})",
             R"({"access_token":"a","expires_at":1,"expires_in":2,"refresh_token":"r","token_type":"t","user":null})",
         }) {
        EXPECT_THROW(decode(text), JsonReadError) << text;
    }
    // Both `user` members are valid by themselves; the repetition is refused while the text is
    // parsed, hence the other exception type.
    EXPECT_THROW(decode(valid.substr(0, valid.size() - 1) + R"(,"user":{}})"), StrictJsonError);  // repeated key
    EXPECT_THROW(decode("not json"), StrictJsonError);
}
