#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentBindingRequest.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::host {

class HostAgentFrameMailbox;

// Foreground coding-agent detection on one display, and the account device id the contexts carry.
class HostAgentContextProbe {
public:
    // Where a probe takes the account device id from: the app's mirror file in production.
    using DeviceIdReader = std::function<std::optional<std::string>()>;

    virtual ~HostAgentContextProbe() = default;

    // The agent in front on `displayId`, with its session when `includeSession`; with `frames` it may
    // read text from a captured frame of that display. Honours a binding request. None when nothing
    // is found.
    virtual core::asio::awaitable<std::optional<protocol::RemoteAgentContext>> read(
        std::string displayId, bool includeSession, std::shared_ptr<HostAgentFrameMailbox> frames,
        std::optional<protocol::RemoteAgentBindingRequest> binding) = 0;

    // The local account device id as the account device file says it; none when there is none. Never
    // creates one.
    virtual std::optional<std::string> readDeviceId() = 0;

protected:
    // What `reader` gives, where an empty id counts as none.
    static std::optional<std::string> deviceIdOf(const DeviceIdReader& reader) {
        if (!reader) return std::nullopt;
        auto id = reader();
        if (id && id->empty()) return std::nullopt;
        return id;
    }
};

}  // namespace lumorra::host
