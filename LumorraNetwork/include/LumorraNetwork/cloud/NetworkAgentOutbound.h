#pragma once

#include "LumorraNetwork/peer/NetworkPath.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace lumorra::network {

// One frame the agent sends to the cloud.
struct NetworkAgentOutbound {
    struct RevokedAck {
        std::int64_t revision = 0;
        bool operator==(const RevokedAck&) const = default;
    };
    struct Signal {
        std::string sessionId;
        protocol::RemoteSignalMessage frame;
        bool operator==(const Signal&) const = default;
    };
    struct SessionReport {  // a session's state and counters; all but the id and state optional
        std::string sessionId;
        std::string state;
        std::optional<NetworkPath> path = std::nullopt;
        std::optional<bool> relay = std::nullopt;
        std::optional<std::int64_t> bytesSent = std::nullopt;
        std::optional<std::int64_t> bytesReceived = std::nullopt;
        std::optional<std::int64_t> streams = std::nullopt;
        std::optional<std::string> endReason = std::nullopt;
        bool operator==(const SessionReport&) const = default;
    };
    struct CloseSession {
        std::string sessionId;
        std::string reason;
        bool operator==(const CloseSession&) const = default;
    };
    struct Renew {  // asks for the lease to be renewed
        bool operator==(const Renew&) const = default;
    };

    std::variant<RevokedAck, Signal, SessionReport, CloseSession, Renew> value;

    bool operator==(const NetworkAgentOutbound&) const = default;
};

}  // namespace lumorra::network
