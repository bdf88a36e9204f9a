/*
 * Checks, writes and reads the relay token with its optional API key. Stored text first goes
 * through fromJson, which tests only the JSON shape, and then through normalized, which trims and
 * bounds the strings. The text made by json has the shape that fromJson accepts, so the two change
 * together.
 */
#include "LumorraMacKit/tunnel/HermesBridgeSecretValue.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"

#include <nlohmann/json.hpp>

namespace lumorra::mackit {

namespace {

constexpr std::size_t kMaximumUtf16Units = 512;

}  // namespace

// Token and API key pass the same test. The length counts UTF-16 units after trimming, so 256
// four-byte emoji reach exactly 512 and pass, and one more character is refused.
std::optional<std::string> HermesBridgeSecretValue::normalized(const std::optional<std::string>& text) {
    if (!text || !core::isValidUtf8(*text)) return std::nullopt;
    const std::string_view trimmed = core::trimmedWhiteSpaceByCodePoint(*text);
    if (trimmed.empty()) return std::nullopt;
    std::size_t units = 0;
    for (std::size_t i = 0; i < trimmed.size();) {
        const std::size_t length = core::utf8SequenceLength(trimmed, i);
        if (length == 0) return std::nullopt;
        const auto lead = static_cast<unsigned char>(trimmed[i]);
        if (lead < 0x20 || lead == 0x7F) return std::nullopt;
        // A scalar past U+FFFF (a four-byte sequence) takes two UTF-16 units.
        units += length == 4 ? 2 : 1;
        if (units > kMaximumUtf16Units) return std::nullopt;
        i += length;
    }
    return std::string(trimmed);
}

// The token decides: without a usable one there is no value at all, while an unusable API key is
// just dropped and leaves a value with the token alone.
std::optional<HermesBridgeSecretValue> HermesBridgeSecretValue::normalized(const HermesBridgeSecretValue& value) {
    std::optional<std::string> token = normalized(std::optional<std::string>(value.relayToken));
    if (!token) return std::nullopt;
    return HermesBridgeSecretValue{std::move(*token), normalized(value.apiKey)};
}

std::string HermesBridgeSecretValue::json() const {
    nlohmann::json object = {{"relayToken", relayToken}};
    if (apiKey) object["apiKey"] = *apiKey;
    return core::writeCanonicalJson(object);
}

std::optional<HermesBridgeSecretValue> HermesBridgeSecretValue::fromJson(std::string_view text) {
    nlohmann::json object;
    try {
        object = core::parseStrictJson(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!object.is_object()) return std::nullopt;
    const auto token = object.find("relayToken");
    if (token == object.end() || !token->is_string()) return std::nullopt;
    HermesBridgeSecretValue value{token->get<std::string>(), std::nullopt};
    // A null key counts as absent; a number or an object in its place refuses the whole value.
    if (const auto key = object.find("apiKey"); key != object.end() && !key->is_null()) {
        if (!key->is_string()) return std::nullopt;
        value.apiKey = key->get<std::string>();
    }
    return value;
}

}  // namespace lumorra::mackit
