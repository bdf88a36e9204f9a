/*
 * Packs a device id and a session id into a window identifier and reads it back. Writing goes
 * through canonical JSON and Base64 and puts the prefix in front; reading undoes this in reverse
 * order. Both directions apply isValid, and read also requires the device the caller expects.
 */
#include "LumorraRemoteProtocol/agent/RemoteLumorraSessionIdentity.h"

#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraCore/text/Utf8.h"

namespace lumorra::protocol {

namespace {
constexpr std::string_view kSessionPrefix = "nc-";
}  // namespace

bool RemoteLumorraSessionIdentity::isValid() const {
    // "nc-" alone is refused and "nc-7" passes. Counting graphemes also refuses a lone combining
    // mark after the hyphen, since it merges with the hyphen and the count stays at three.
    if (!sessionId.starts_with(kSessionPrefix) || core::graphemeCount(sessionId) <= kSessionPrefix.size())
        return false;
    // Engine, display and surface are fixed here, so the outcome of validate depends on the two
    // ids alone.
    RemoteAgentContext context;
    context.engine = RemoteAgentEngine::computer;
    context.sourceDeviceId = sourceDeviceId;
    context.displayId = "1";
    context.surfaceId = "app-1";
    context.sessionId = sessionId;
    try {
        context.validate();
    } catch (const RemoteWireError&) {
        return false;
    }
    return true;
}

std::optional<std::string> RemoteLumorraSessionIdentity::windowIdentifier() const {
    if (!isValid()) return std::nullopt;
    return std::string(prefix) + core::base64Encode(core::asBytes(core::writeCanonicalJson(toJson())));
}

std::optional<RemoteLumorraSessionIdentity> RemoteLumorraSessionIdentity::read(
    const std::optional<std::string>& identifier, std::string_view sourceDeviceId) {
    // The size is checked on the encoded text, which bounds the work of decoding and parsing.
    if (!identifier || identifier->size() > maximumIdentifierBytes) return std::nullopt;
    std::string_view text = *identifier;
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    const auto json = core::base64Decode(text);
    if (!json) return std::nullopt;

    std::optional<RemoteLumorraSessionIdentity> identity;
    try {
        const nlohmann::json value = core::parseStrictJson(std::span<const std::uint8_t>(*json));
        identity = fromJson(core::JsonReader(value));
    } catch (const core::StrictJsonError&) {
        // Text that is not strict JSON ends here; a missing or wrongly typed member ends in the
        // next handler.
        return std::nullopt;
    } catch (const core::JsonReadError&) {
        return std::nullopt;
    }
    // The identity is set by now because both handlers return. The device must match exactly,
    // letter case included.
    if (!identity->isValid() || identity->sourceDeviceId != sourceDeviceId) return std::nullopt;
    return identity;
}

nlohmann::json RemoteLumorraSessionIdentity::toJson() const {
    return {{"sourceDeviceId", sourceDeviceId}, {"sessionId", sessionId}};
}

// The member names must stay the same as in toJson, or identifiers already written can no longer
// be read.
RemoteLumorraSessionIdentity RemoteLumorraSessionIdentity::fromJson(const core::JsonReader& reader) {
    return {reader.required<std::string>("sourceDeviceId"), reader.required<std::string>("sessionId")};
}

}  // namespace lumorra::protocol
