#pragma once

#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"

#include <variant>

namespace lumorra::protocol {

// Where one whole-file transfer stands. Failed, done and cancelled are terminal: no run or link change
// leaves them.
struct RemoteFileTransferState {
    struct Failed {
        RemoteFileTransferFailure reason;
        bool operator==(const Failed&) const = default;
    };
    // An outgoing transfer waits for its turn to start.
    struct Queued {
        bool operator==(const Queued&) const = default;
    };
    // Being set up with the peer: hashed and offered, an offer being accepted, or a fetch not yet offered.
    struct Preparing {
        bool operator==(const Preparing&) const = default;
    };
    // No link is attached; the transfer continues when one is.
    struct WaitingForConnection {
        bool operator==(const WaitingForConnection&) const = default;
    };
    struct Transferring {
        bool operator==(const Transferring&) const = default;
    };
    // Every byte was sent; the sender waits for the receiver's verdict.
    struct Verifying {
        bool operator==(const Verifying&) const = default;
    };
    struct Done {
        bool operator==(const Done&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };

    std::variant<Failed, Queued, Preparing, WaitingForConnection, Transferring, Verifying, Done, Cancelled> value =
        Queued{};

    static RemoteFileTransferState failed(RemoteFileTransferFailure reason) { return {Failed{std::move(reason)}}; }
    static RemoteFileTransferState queued() { return {Queued{}}; }
    static RemoteFileTransferState preparing() { return {Preparing{}}; }
    static RemoteFileTransferState waitingForConnection() { return {WaitingForConnection{}}; }
    static RemoteFileTransferState transferring() { return {Transferring{}}; }
    static RemoteFileTransferState verifying() { return {Verifying{}}; }
    static RemoteFileTransferState done() { return {Done{}}; }
    static RemoteFileTransferState cancelled() { return {Cancelled{}}; }

    template <class Case>
    bool is() const noexcept {
        return std::holds_alternative<Case>(value);
    }
    bool isTerminal() const noexcept { return is<Failed>() || is<Done>() || is<Cancelled>(); }

    bool operator==(const RemoteFileTransferState&) const = default;
};

}  // namespace lumorra::protocol
