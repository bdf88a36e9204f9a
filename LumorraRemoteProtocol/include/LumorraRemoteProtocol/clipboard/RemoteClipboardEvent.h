#pragma once

#include "LumorraRemoteProtocol/clipboard/RemoteClipboardReason.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace lumorra::protocol {

// What a clipboard session reports to its owner. `explicit_` tells a send the user asked for from an
// automatic one.
struct RemoteClipboardEvent {
    // Whether sync is available changed.
    struct Availability {
        bool available = false;
        bool operator==(const Availability&) const = default;
    };
    // An incoming payload was put on the local clipboard.
    struct Received {
        std::string uniformType;
        std::int64_t byteCount = 0;
        bool operator==(const Received&) const = default;
    };
    // An incoming transfer was refused or could not be applied.
    struct ReceiveFailed {
        RemoteClipboardReason reason;
        bool operator==(const ReceiveFailed&) const = default;
    };
    // The peer reported a sent change applied.
    struct Delivered {
        std::string changeId;
        bool explicit_ = false;
        bool operator==(const Delivered&) const = default;
    };
    // A send was refused locally, failed, refused by the peer, timed out or overtaken.
    struct SendFailed {
        std::optional<std::string> changeId;
        RemoteClipboardReason reason;
        bool explicit_ = false;
        bool operator==(const SendFailed&) const = default;
    };
    // The peer reported a clipboard it would not send.
    struct PeerSkipped {
        std::string uniformType;
        std::int64_t byteCount = 0;
        RemoteClipboardReason reason;
        bool operator==(const PeerSkipped&) const = default;
    };

    std::variant<Availability, Received, ReceiveFailed, Delivered, SendFailed, PeerSkipped> value;

    bool operator==(const RemoteClipboardEvent&) const = default;
};

}  // namespace lumorra::protocol
