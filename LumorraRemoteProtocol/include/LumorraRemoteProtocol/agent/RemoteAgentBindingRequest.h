#pragma once

#include "LumorraRemoteProtocol/agent/RemoteAgentEngine.h"

#include "LumorraCore/json/JsonReader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol {

// A controller's request to bind a surface to a known agent session: the text of an "agent.bind" event.
struct RemoteAgentBindingRequest {
    std::string requestId;       // a UUID
    std::string sourceDeviceId;  // 1 to 256 bytes, no control character
    std::string surfaceId;       // a UUID
    RemoteAgentEngine engine = RemoteAgentEngine::claude;  // claude or grok only
    std::string sessionId;       // a UUID

    // The longest JSON text of a request, in UTF-8 bytes.
    static constexpr std::size_t maximumBytes = 1'024;

    // RemoteWireError invalid_wire_value at the first broken rule, in the order requestId, surfaceId,
    // sessionId, engine, sourceDeviceId.
    void validate() const;

    // The request of a JSON text of at most 1,024 bytes that reads and validates; otherwise nothing.
    // Never throws.
    static std::optional<RemoteAgentBindingRequest> decode(std::optional<std::string_view> text);

    // The request as JSON text; none when it does not validate or its text would pass 1,024 bytes.
    std::optional<std::string> encoded() const;

    // Every member required; null is absent; unknown members are ignored.
    static RemoteAgentBindingRequest fromJson(const core::JsonReader& reader);

    nlohmann::json toJson() const;  // optional members omitted when absent

    bool operator==(const RemoteAgentBindingRequest&) const = default;
};

}  // namespace lumorra::protocol
