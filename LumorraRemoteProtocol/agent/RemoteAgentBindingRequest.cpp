/*
 * Checks and converts a request that ties a session to a surface and travels as bounded JSON text.
 * The shared templates behind decode() and encoded() run validate() after reading and before
 * writing, and turn a core::Error into an empty result.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentBindingRequest.h"

#include "LumorraRemoteProtocol/wire/RemoteWireError.h"
#include "agent/AgentRequestText.h"
#include "wire/WireText.h"

namespace lumorra::protocol {

void RemoteAgentBindingRequest::validate() const {
    detail::requireUuid(requestId, "requestId");
    detail::requireUuid(surfaceId, "surfaceId");
    detail::requireUuid(sessionId, "sessionId");
    // The engine is narrowed here and not in fromJson(), so codex, cursor and computer parse as
    // engines but fail validation.
    if (engine != RemoteAgentEngine::claude && engine != RemoteAgentEngine::grok)
        throw RemoteWireError::invalidValue("only claude and grok sessions are bound");
    detail::requireAgentIdentifier(sourceDeviceId, "sourceDeviceId");
}

std::optional<RemoteAgentBindingRequest> RemoteAgentBindingRequest::decode(std::optional<std::string_view> text) {
    return detail::decodeAgentRequest<RemoteAgentBindingRequest>(text);
}

std::optional<std::string> RemoteAgentBindingRequest::encoded() const { return detail::encodeAgentRequest(*this); }

nlohmann::json RemoteAgentBindingRequest::toJson() const {
    return {{"requestId", requestId},
            {"sourceDeviceId", sourceDeviceId},
            {"surfaceId", surfaceId},
            {"engine", toWireText(engine)},
            {"sessionId", sessionId}};
}

RemoteAgentBindingRequest RemoteAgentBindingRequest::fromJson(const core::JsonReader& reader) {
    // Values are matched to fields by position; swapping two of the strings would still compile.
    return {reader.required<std::string>("requestId"), reader.required<std::string>("sourceDeviceId"),
            reader.required<std::string>("surfaceId"), remoteAgentEngineFromJson(reader.field("engine")),
            reader.required<std::string>("sessionId")};
}

}  // namespace lumorra::protocol
