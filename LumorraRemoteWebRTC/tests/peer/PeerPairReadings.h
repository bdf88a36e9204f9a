#pragma once

#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"

#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"

#include <string>
#include <vector>

namespace lumorra::webrtc::testing {

// The descriptions the host's peer handed out, in order: its offers.
inline std::vector<std::string> hostOffers(const WebRTCPeerPair& pair) {
    std::vector<std::string> offers;
    for (const auto& event : pair.hostEvents())
        if (event.kind() == protocol::RemoteTransportEvent::Kind::localDescription() && event.description())
            offers.push_back(event.description()->sdp);
    return offers;
}

// The input that reached the host's session, in arrival order.
inline std::vector<protocol::RemoteInputEvent> hostInput(const WebRTCPeerPair& pair) {
    std::vector<protocol::RemoteInputEvent> input;
    for (const auto& event : pair.hostEvents())
        if (event.input()) input.push_back(*event.input());
    return input;
}

}  // namespace lumorra::webrtc::testing
