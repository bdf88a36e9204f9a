#pragma once

#include "LumorraNetwork/peer/NetworkPath.h"
#include "LumorraNetwork/peer/NetworkStream.h"
#include "LumorraNetwork/peer/NetworkStreamOpen.h"

#include <memory>
#include <string>
#include <variant>

namespace lumorra::network {

// What a peer reports to its owner.
struct NetworkPeerEvent {
    struct Ready {  // once, when the link first becomes usable
        NetworkPath path = NetworkPath::direct;
    };
    struct PathChanged {  // after ready, each time the selected pair falls into another class
        NetworkPath path = NetworkPath::direct;
    };
    struct Incoming {  // target only: the remote side opens a stream; the owner accepts or refuses it
        std::shared_ptr<NetworkStream> stream;
        NetworkStreamOpen open;
    };
    struct Closed {  // once, as the last thing the peer does
        std::string reason;
    };
    struct RelayGranted {  // relay servers were added to the engine
    };

    std::variant<Ready, PathChanged, Incoming, Closed, RelayGranted> value;
};

}  // namespace lumorra::network
