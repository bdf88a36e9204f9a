#pragma once

#include "LumorraRemoteProtocol/agent/RemoteAgentEngine.h"

#include "LumorraCore/json/JsonReader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol {

// A controller's request to resolve which session of an agent is in front: the text of an
// "agent.resolve" event.
struct RemoteAgentResolveRequest {
    std::string requestId = {};  // a UUID; the answer carries it back as the context's resolutionId
    RemoteAgentEngine engine = RemoteAgentEngine::claude;
    std::optional<std::string> surfaceId = std::nullopt;       // an identity surface for `engine`
    std::optional<std::string> sourceDeviceId = std::nullopt;  // 1 to 256 bytes, no control character

    // The longest JSON text of a request, in UTF-8 bytes.
    static constexpr std::size_t maximumBytes = 1'024;

    // RemoteWireError invalid_wire_value at the first broken rule, in the order requestId, surfaceId,
    // sourceDeviceId.
    void validate() const;

    // The request of a JSON text of at most 1,024 bytes that reads and validates; otherwise nothing.
    // Never throws.
    static std::optional<RemoteAgentResolveRequest> decode(std::optional<std::string_view> text);

    // The request id of an event text: the decoded request's, else the whole text when it is a UUID
    // (kept in its own letter case), else none. A JSON text that does not decode gives none.
    static std::optional<std::string> requestIdIn(const std::optional<std::string>& text);

    // The request as JSON text; none when it does not validate or its text would pass 1,024 bytes.
    std::optional<std::string> encoded() const;

    // "requestId" and "engine" required; null is absent; unknown members are ignored.
    static RemoteAgentResolveRequest fromJson(const core::JsonReader& reader);

    nlohmann::json toJson() const;  // optional members omitted when absent

    bool operator==(const RemoteAgentResolveRequest&) const = default;
};

}  // namespace lumorra::protocol
