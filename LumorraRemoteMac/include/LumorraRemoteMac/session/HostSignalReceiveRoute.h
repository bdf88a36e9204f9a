#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>

namespace lumorra::host {

// What the host's signal loop does with one frame from the relay. The receipt of the pending offer is
// matched before decoding, so a stale receipt falls through to the decoder and is discarded.
struct HostSignalReceiveRoute {
    enum class Action {
        offerAccepted,  // the relay took the pending offer
        invalid,        // the frame does not decode; `failure` holds the decoder's error
        discard,        // room traffic, NAT punches and unknown types
        close,          // the controller ended the session
        restart,        // the controller asks for an ICE restart
        controlReady,   // the controller asks whether control is ready
        peer,           // negotiation for the media peer
    };

    Action action = Action::discard;
    std::string kind;  // the journal's name for the frame: its own "type" when it has one
    std::optional<core::Uuid> signalId;
    std::optional<protocol::RemoteSignalMessage> message;  // every action but offerAccepted and invalid
    std::exception_ptr failure;
    bool answer = false;  // a description of type answer, for the peer

    static HostSignalReceiveRoute of(std::span<const std::uint8_t> frame, const std::optional<core::Uuid>& pendingOffer);
};

}  // namespace lumorra::host
