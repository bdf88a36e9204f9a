#include "LumorraMacKit/bridgeservice/BridgeBusToken.h"

#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"

#include <exception>

namespace lumorra::mackit {

namespace {

std::optional<std::string> textClaim(std::string_view token, std::string_view claim) {
    const std::optional<nlohmann::json> payload = busTokenPayload(token);
    if (!payload) return std::nullopt;
    const auto found = payload->find(claim);
    if (found == payload->end() || !found->is_string() || found->get_ref<const std::string&>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

std::optional<nlohmann::json> busTokenPayload(std::string_view token) {
    // Exactly three parts, empty ones counted.
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
    if (token.substr(0, first) != ComputerIdentityProvenance::personalAccessTokenPrefix) return std::nullopt;

    std::string payload(token.substr(first + 1, second - first - 1));
    for (char& c : payload) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (payload.size() % 4 != 0) payload.push_back('=');
    const std::optional<std::vector<std::uint8_t>> bytes = core::base64Decode(payload);
    if (!bytes) return std::nullopt;
    try {
        nlohmann::json value = core::parseStrictJson(std::span<const std::uint8_t>(*bytes));
        if (!value.is_object()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> busTokenAccountIdentifier(std::string_view token) { return textClaim(token, "uid"); }

std::optional<std::string> busTokenTargetDeviceId(std::string_view token) { return textClaim(token, "targetDeviceId"); }

bool busTokenIsAccountOnly(std::string_view token) {
    const std::optional<nlohmann::json> payload = busTokenPayload(token);
    if (!payload) return false;
    return !payload->contains("jti") && !payload->contains("engine") && !payload->contains("targetDeviceId");
}

}  // namespace lumorra::mackit
