#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraNetwork/agent/NetworkStreamPumps.h"
#include "LumorraNetwork/local/NetworkLocalConnection.h"
#include "LumorraNetwork/peer/NetworkStream.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace lumorra::network {

// Carries a local client's bytes into a peer stream and the stream's bytes back to the client, one task per
// direction on a strand of its own. Each task holds the connection and the stream and ends with its direction:
// the client's end of input finishes the stream (the connection stays open for the answer), the stream's end
// half-closes the connection; a failed read or write on either side closes the connection and fails the
// stream "stream_closed". A task cancelled by its owner closes the connection, so nothing outlives the owner.
class NetworkStreamBridge {
public:
    NetworkStreamBridge() = delete;

    // Hears the length of each chunk once it was written on.
    using Counted = std::function<core::asio::awaitable<void>(std::int64_t length)>;

    // Returns at once; the tasks belong to `pumps`, not to their starter, so releasing the starter does not
    // stop them and ending `pumps` does.
    static void start(NetworkStreamPumps& pumps, std::shared_ptr<NetworkLocalConnection> connection,
                      std::shared_ptr<NetworkStream> stream, Counted sent, Counted received);
};

}  // namespace lumorra::network
