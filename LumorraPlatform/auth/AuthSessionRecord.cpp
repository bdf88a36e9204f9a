/*
 * Converts session records to and from JSON in two codings, which differ in member names and in
 * how a slash is written. Decoding parses the bytes strictly and then reads the members through a
 * JsonReader; encoding builds an object and writes it in canonical form. Both directions take
 * their names from one table per coding, so bytes have to be read with the coding that wrote them.
 */
#include "LumorraPlatform/auth/AuthSessionRecord.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

namespace lumorra::platform {

namespace {

// A new record member needs a name here and in both tables, a read in readRecord and a write in
// toJson.
struct MemberNames {
    std::string_view accessToken, tokenType, refreshToken, expiresIn, expiresAt, user;
};

// The names are matched by position and all have one type, so two swapped names would still
// compile.
constexpr MemberNames kStandard{"accessToken", "tokenType", "refreshToken", "expiresIn", "expiresAt", "user"};
constexpr MemberNames kClient{"access_token", "token_type", "refresh_token", "expires_in", "expires_at", "user"};

const MemberNames& namesOf(AuthSessionCoding coding) {
    return coding == AuthSessionCoding::standard ? kStandard : kClient;
}

AuthSessionRecord readRecord(const core::JsonReader& reader, AuthSessionCoding coding) {
    const MemberNames& names = namesOf(coding);
    AuthSessionRecord record;
    record.accessToken = reader.required<std::string>(names.accessToken);
    record.tokenType = reader.required<std::string>(names.tokenType);
    record.refreshToken = reader.required<std::string>(names.refreshToken);
    record.expiresIn = reader.required<double>(names.expiresIn);
    record.expiresAt = reader.required<double>(names.expiresAt);
    // The user is taken as one whole JSON object; its own members are not looked at here.
    record.user = reader.field(names.user).object().value();
    return record;
}

}  // namespace

nlohmann::json AuthSessionCodec::toJson(const AuthSessionRecord& record, AuthSessionCoding coding) {
    const MemberNames& names = namesOf(coding);
    nlohmann::json value = nlohmann::json::object();
    value[std::string(names.accessToken)] = record.accessToken;
    value[std::string(names.tokenType)] = record.tokenType;
    value[std::string(names.refreshToken)] = record.refreshToken;
    value[std::string(names.expiresIn)] = record.expiresIn;
    value[std::string(names.expiresAt)] = record.expiresAt;
    value[std::string(names.user)] = record.user;
    return value;
}

AuthSessionRecord AuthSessionCodec::fromJson(const nlohmann::json& value, AuthSessionCoding coding) {
    return readRecord(core::JsonReader(value).object(), coding);
}

AuthSessionRecord AuthSessionCodec::decode(std::span<const std::uint8_t> bytes, AuthSessionCoding coding) {
    return fromJson(core::parseStrictJson(bytes), coding);
}

// The record is read from the "session" member of an outer object, whose other members are
// ignored.
AuthSessionRecord AuthSessionCodec::decodeWrapped(std::span<const std::uint8_t> bytes, AuthSessionCoding coding) {
    const nlohmann::json value = core::parseStrictJson(bytes);
    return readRecord(core::JsonReader(value).field("session").object(), coding);
}

std::vector<std::uint8_t> AuthSessionCodec::encode(const AuthSessionRecord& record, AuthSessionCoding coding) {
    // The standard coding writes "a/b" as "a\/b", the client coding leaves it as it is.
    const core::JsonSlash slash = coding == AuthSessionCoding::standard ? core::JsonSlash::escaped : core::JsonSlash::unescaped;
    const std::string text = core::writeCanonicalJson(toJson(record, coding), {.slash = slash});
    return {text.begin(), text.end()};
}

}  // namespace lumorra::platform
