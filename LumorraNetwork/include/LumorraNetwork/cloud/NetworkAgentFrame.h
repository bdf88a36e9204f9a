#pragma once

#include "LumorraNetwork/cloud/NetworkPeerInfo.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::network {

// One frame the cloud sends on the agent WebSocket.
struct NetworkAgentFrame {
    struct Policy {  // the account's access policy for peer links
        std::string access;
        std::int64_t revision = 0;
        std::int64_t leaseMs = 0;
        bool operator==(const Policy&) const = default;
    };
    struct Revoke {  // end sessions; no ids stands for "all"
        std::optional<std::vector<std::string>> sessionIds = std::nullopt;
        std::string reason;
        std::int64_t revision = 0;
        bool operator==(const Revoke&) const = default;
    };
    struct SessionOffered {  // another device asks for a session with this one
        std::string sessionId;
        NetworkPeerInfo source;
        std::vector<protocol::RemoteICEServer> iceServers;
        bool operator==(const SessionOffered&) const = default;
    };
    struct Signal {  // one signalling message of a session's peer connection
        std::string sessionId;
        protocol::RemoteSignalMessage frame;
        bool operator==(const Signal&) const = default;
    };
    struct SessionClosed {
        std::string sessionId;
        std::string reason;
        bool operator==(const SessionClosed&) const = default;
    };
    struct Error {  // an error report, perhaps about one session
        std::string code;
        std::optional<std::string> sessionId = std::nullopt;
        bool operator==(const Error&) const = default;
    };
    struct DirectoryChanged {
        bool operator==(const DirectoryChanged&) const = default;
    };

    std::variant<Policy, Revoke, SessionOffered, Signal, SessionClosed, Error, DirectoryChanged> value;

    bool operator==(const NetworkAgentFrame&) const = default;
};

}  // namespace lumorra::network
