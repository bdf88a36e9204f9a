/*
 * Writes the privacy settings as canonical JSON text and reads them back, requiring all three
 * flags.
 */
#include "LumorraRemoteProtocol/privacy/RemotePrivacySettings.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"

namespace lumorra::protocol {

std::string RemotePrivacySettings::encodedText() const { return core::writeCanonicalJson(toJson()); }

std::optional<RemotePrivacySettings> RemotePrivacySettings::decode(std::optional<std::string_view> text) {
    // Missing, empty or overlong text is turned away before any parsing.
    if (!text || text->empty() || text->size() > maximumEncodedBytes) return std::nullopt;
    try {
        const nlohmann::json value = core::parseStrictJson(*text);
        return fromJson(core::JsonReader(value));
    } catch (const core::Error&) {
        // Malformed JSON and a missing or mistyped flag end here alike, so a caller gets complete
        // settings or none.
        return std::nullopt;
    }
}

nlohmann::json RemotePrivacySettings::toJson() const {
    return {{"screen", screen}, {"mute", mute}, {"lockOnEnd", lockOnEnd}};
}

RemotePrivacySettings RemotePrivacySettings::fromJson(const core::JsonReader& reader) {
    return {reader.required<bool>("screen"), reader.required<bool>("mute"), reader.required<bool>("lockOnEnd")};
}

}  // namespace lumorra::protocol
