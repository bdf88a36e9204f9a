#pragma once

#include "LumorraRemoteProtocol/terminal/TerminalFrame.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelEngineEvent.h"

#include <variant>

namespace lumorra::webrtc {

// What a terminal controller transport reports to its owner.
struct TerminalControllerEvent {
    // An engine event passed through: candidates, the selected pair, peer states other than the ending
    // ones, channel openings, buffered-amount-low.
    struct Transport {
        DataChannelEngineEvent event;
        bool operator==(const Transport&) const = default;
    };
    // The host's hello: the session is admitted.
    struct Admitted {
        protocol::TerminalFrame hello;
        bool operator==(const Admitted&) const = default;
    };
    // A frame from the host, accepted after admission.
    struct Frame {
        protocol::TerminalFrame frame;
        bool operator==(const Frame&) const = default;
    };
    // The transport has closed; always the last event, sent once.
    struct Closed {
        bool operator==(const Closed&) const = default;
    };

    std::variant<Transport, Admitted, Frame, Closed> value;

    bool operator==(const TerminalControllerEvent&) const = default;
};

}  // namespace lumorra::webrtc
