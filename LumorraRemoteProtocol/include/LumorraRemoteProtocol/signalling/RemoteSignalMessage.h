#pragma once

#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"
#include "LumorraRemoteProtocol/nat/RemoteICEServer.h"
#include "LumorraRemoteProtocol/nat/RemoteNatPunchPayload.h"
#include "LumorraRemoteProtocol/nat/RemoteSessionDescription.h"
#include "LumorraRemoteProtocol/signalling/RemoteNetworkIdentity.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalPath.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumorra::protocol {

// One signalling message. Its JSON coding reads and writes the wire object without content checks;
// RemoteSignalCodec validates and enforces the byte limits.
struct RemoteSignalMessage {
    struct Description {
        RemoteSessionDescription description;
        bool operator==(const Description&) const = default;
    };
    struct Candidate {
        RemoteICECandidate candidate;
        bool operator==(const Candidate&) const = default;
    };
    struct IceServers {
        std::vector<RemoteICEServer> servers;
        bool operator==(const IceServers&) const = default;
    };
    struct Path {
        RemoteSignalPath path;
        bool operator==(const Path&) const = default;
    };
    struct ControlReady {
        std::uint64_t inputEpoch = 0;
        bool operator==(const ControlReady&) const = default;
    };
    struct Close {
        std::string reason;
        bool operator==(const Close&) const = default;
    };
    struct NatPunch {
        RemoteNatPunchPayload payload;
        bool operator==(const NatPunch&) const = default;
    };
    struct RestartRequest {
        std::optional<std::string> reason = std::nullopt;
        bool operator==(const RestartRequest&) const = default;
    };
    struct Join {
        std::string sessionId;
        std::string generation;
        std::optional<std::string> hostId = std::nullopt;
        bool operator==(const Join&) const = default;
    };
    struct Leave {
        std::string sessionId;
        bool operator==(const Leave&) const = default;
    };
    struct SessionOffered {
        std::string sessionId;
        std::string hostId;
        bool operator==(const SessionOffered&) const = default;
    };
    struct Identity {
        RemoteNetworkIdentity identity;
        bool operator==(const Identity&) const = default;
    };
    struct ControlReadyRequest {
        bool operator==(const ControlReadyRequest&) const = default;
    };
    struct RoomReady {
        bool operator==(const RoomReady&) const = default;
    };
    // A message of unknown type; only decoding makes it, and it is never written.
    struct Ignored {
        bool operator==(const Ignored&) const = default;
    };

    // In the order of the alternatives of `value`.
    enum class Kind {
        description,
        candidate,
        iceServers,
        path,
        controlReady,
        close,
        natPunch,
        restartRequest,
        join,
        leave,
        sessionOffered,
        identity,
        controlReadyRequest,
        roomReady,
        ignored,
    };

    std::variant<Description, Candidate, IceServers, Path, ControlReady, Close, NatPunch, RestartRequest, Join,
                 Leave, SessionOffered, Identity, ControlReadyRequest, RoomReady, Ignored>
        value;

    Kind kind() const noexcept { return static_cast<Kind>(value.index()); }

    // The wire object with "protocolVersion" {1, 0}; `ignored` throws RemoteWireError invalidValue.
    nlohmann::json toJson() const;
    // Throws RemoteProtocolError for a major other than 1 and the reader's errors for a missing or
    // mistyped key; an unknown "type" gives `ignored`.
    static RemoteSignalMessage fromJson(const core::JsonReader& reader);

    bool operator==(const RemoteSignalMessage&) const = default;
};

// The "type" text of a kind; `ignored` has none.
std::optional<std::string_view> toWireText(RemoteSignalMessage::Kind kind) noexcept;
// The kind of a "type" text; nothing for an unknown text.
std::optional<RemoteSignalMessage::Kind> remoteSignalKindFromWireText(std::string_view text) noexcept;

}  // namespace lumorra::protocol
