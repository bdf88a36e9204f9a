#pragma once

#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"

#include <chrono>
#include <vector>

namespace lumorra::protocol {

// How long a transport may take to connect.
struct RemoteTransportConnectTimeout {
    RemoteTransportConnectTimeout() = delete;

    static constexpr std::chrono::seconds directSeconds{12};
    static constexpr std::chrono::seconds turnRelaySeconds{45};

    // turnRelaySeconds when a relay server is configured, otherwise directSeconds.
    static std::chrono::seconds seconds(const std::vector<RemoteICEServer>& iceServers);
};

}  // namespace lumorra::protocol
