#pragma once

#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace lumorra::tools {

// What the tool asks of a controller, whichever peer plays it.
class SessionController {
public:
    virtual ~SessionController() = default;

    // Joins the session the host opened on the relay, then answers its offer.
    virtual void join(const std::string& relayURL, const std::string& sessionId, const std::string& generation) = 0;
    virtual bool connected() = 0;
    // Pictures decoded so far.
    virtual std::size_t frames() = 0;
    // The epoch of the host's latest control-ready, once one came.
    virtual std::optional<std::uint64_t> controlReadyEpoch() = 0;
    virtual std::string generation() const = 0;
    // Sends one input on its channel: motion on the disposable one, the rest in order.
    virtual void sendInput(protocol::RemoteInputEvent event) = 0;
    // Writes the latest decoded picture to `png` whole or not at all; its width and height, or nullopt.
    virtual std::optional<std::pair<std::int64_t, std::int64_t>> writeLastFrame(const std::filesystem::path& png) = 0;
    // Tells the host, over signalling, that the controller leaves.
    virtual void leave(const std::string& reason) = 0;
};

}  // namespace lumorra::tools
