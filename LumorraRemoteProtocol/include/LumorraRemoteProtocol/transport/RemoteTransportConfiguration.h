#pragma once

#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"
#include "LumorraRemoteProtocol/wire/RemoteRole.h"

#include <string>
#include <vector>

namespace lumorra::protocol {

// What a transport is opened with.
struct RemoteTransportConfiguration {
    std::string sessionId;
    RemoteRole role;
    RemoteConnectionGeneration generation;  // stamped on every event the transport reports
    std::vector<RemoteICEServer> iceServers;  // in the order they are tried
    bool opensFileChannel = false;
    // Whether a video transceiver is added (sending on the host, receiving on the controller); false
    // for a data-only session.
    bool sendsMedia = true;

    bool operator==(const RemoteTransportConfiguration&) const = default;
};

}  // namespace lumorra::protocol
