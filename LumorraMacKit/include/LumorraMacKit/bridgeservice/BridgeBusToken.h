#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The relay's bridge tokens, "<type word>.<payload>.<signature>", read for the claims the bridge service
// manager compares. The signature is never checked: a claim only tells which account or computer a token
// says it is for, never that the relay issued it. Every reader answers nothing or false on any other text.

// The payload (URL-safe base64, padding optional) as a JSON object; none unless there are exactly three
// parts, the first being ComputerIdentityProvenance's type word, and the payload decodes to an object.
std::optional<nlohmann::json> busTokenPayload(std::string_view token);
// The non-empty text "uid": the account the token was issued to.
std::optional<std::string> busTokenAccountIdentifier(std::string_view token);
// The non-empty text "targetDeviceId": the account device the token is bound to.
std::optional<std::string> busTokenTargetDeviceId(std::string_view token);
// A readable token that names no bridge, engine or device: none of "jti", "engine", "targetDeviceId".
bool busTokenIsAccountOnly(std::string_view token);

}  // namespace lumorra::mackit
