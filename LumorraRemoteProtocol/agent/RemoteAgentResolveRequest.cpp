/*
 * Checks and converts a request to resolve an agent for an engine, optionally narrowed to a
 * surface and a source device. decode() and encoded() share the bounded JSON path that validates
 * in both directions.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentResolveRequest.h"

#include "LumorraRemoteProtocol/agent/RemoteAgentIdentityPolicy.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"
#include "agent/AgentRequestText.h"
#include "wire/JsonCoding.h"
#include "wire/WireText.h"

namespace lumorra::protocol {

void RemoteAgentResolveRequest::validate() const {
    detail::requireUuid(requestId, "requestId");
    // The surface is judged against the engine: "app-12" suits codex but is refused for claude.
    if (surfaceId && !RemoteAgentIdentityPolicy::isIdentitySurface(*surfaceId, engine))
        throw RemoteWireError::invalidValue("surfaceId is no identity surface of the engine");
    if (sourceDeviceId) detail::requireAgentIdentifier(*sourceDeviceId, "sourceDeviceId");
}

std::optional<RemoteAgentResolveRequest> RemoteAgentResolveRequest::decode(std::optional<std::string_view> text) {
    return detail::decodeAgentRequest<RemoteAgentResolveRequest>(text);
}

std::optional<std::string> RemoteAgentResolveRequest::requestIdIn(const std::optional<std::string>& text) {
    if (auto request = decode(text)) return request->requestId;
    // A bare UUID is no request in JSON, so it fails to decode and is taken as the id itself;
    // other undecodable text gives none.
    if (text && detail::isUuidText(*text)) return text;
    return std::nullopt;
}

std::optional<std::string> RemoteAgentResolveRequest::encoded() const { return detail::encodeAgentRequest(*this); }

nlohmann::json RemoteAgentResolveRequest::toJson() const {
    nlohmann::json object = {{"requestId", requestId}, {"engine", toWireText(engine)}};
    detail::putOptional(object, "surfaceId", surfaceId);
    detail::putOptional(object, "sourceDeviceId", sourceDeviceId);
    return object;
}

RemoteAgentResolveRequest RemoteAgentResolveRequest::fromJson(const core::JsonReader& reader) {
    // Given by position, and the two optional strings could be swapped without a compile error.
    return {reader.required<std::string>("requestId"), remoteAgentEngineFromJson(reader.field("engine")),
            reader.optional<std::string>("surfaceId"), reader.optional<std::string>("sourceDeviceId")};
}

}  // namespace lumorra::protocol
