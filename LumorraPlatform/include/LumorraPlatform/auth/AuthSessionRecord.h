#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::platform {

// The account session of the hosted account service's authentication client, as the UI shell hands
// it over. Nothing here looks at the tokens; the user record is the client's and kept as it is.
struct AuthSessionRecord {
    std::string accessToken;
    std::string tokenType;
    std::string refreshToken;
    double expiresIn = 0;  // seconds
    double expiresAt = 0;  // seconds since 1970
    nlohmann::json user = nlohmann::json::object();
    bool operator==(const AuthSessionRecord&) const = default;
};

// The record's two JSON forms: both write sorted keys and read any member order, ignoring members
// they do not know.
enum class AuthSessionCoding {
    // Member names as the fields: "accessToken", "expiresAt", "expiresIn", "refreshToken", "tokenType",
    // "user"; "/" written escaped, as a standard encoder does.
    standard,
    // The client's own: "access_token", "expires_at", "expires_in", "refresh_token", "token_type",
    // "user"; "/" written as it is.
    client,
};

// Decoding throws core::StrictJsonError for text that is not strict JSON and core::JsonReadError for
// a value of another shape (a missing or mistyped member, a user that is not an object); encoding
// throws core::JsonWriteError for a value without JSON text (a number that is not finite).
class AuthSessionCodec {
public:
    static AuthSessionRecord decode(std::span<const std::uint8_t> bytes, AuthSessionCoding coding);
    // {"session": record}, a form the client once stored; only ever read.
    static AuthSessionRecord decodeWrapped(std::span<const std::uint8_t> bytes, AuthSessionCoding coding);
    static std::vector<std::uint8_t> encode(const AuthSessionRecord& record, AuthSessionCoding coding);

    static nlohmann::json toJson(const AuthSessionRecord& record, AuthSessionCoding coding);
    static AuthSessionRecord fromJson(const nlohmann::json& value, AuthSessionCoding coding);
};

}  // namespace lumorra::platform
