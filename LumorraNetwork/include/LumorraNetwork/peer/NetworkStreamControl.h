#pragma once

#include "LumorraNetwork/peer/NetworkPath.h"
#include "LumorraNetwork/peer/NetworkStreamOpen.h"

#include <string>
#include <variant>

namespace lumorra::network {

// The control messages of a stream.
struct NetworkStreamControl {
    struct Open {  // the opener asks the other side to accept the stream
        NetworkStreamOpen request;
        bool operator==(const Open&) const = default;
    };
    struct Opened {  // accepted, over the path class the receiver sees
        NetworkPath path = NetworkPath::direct;
        bool operator==(const Opened&) const = default;
    };
    struct Refused {  // refused, with a short reason code
        std::string error;
        bool operator==(const Refused&) const = default;
    };
    struct Error {  // either side aborts the stream
        std::string code;
        bool operator==(const Error&) const = default;
    };
    struct Fin {  // the sender sends no more data
        bool operator==(const Fin&) const = default;
    };

    std::variant<Open, Opened, Refused, Error, Fin> value;

    bool operator==(const NetworkStreamControl&) const = default;
};

}  // namespace lumorra::network
