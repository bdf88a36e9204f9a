#pragma once

#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelPeerState.h"
#include "LumorraRemoteWebRTC/datachannel/DataChannelSelectedPair.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::webrtc {

// What a data-channel engine reports to its user.
struct DataChannelEngineEvent {
    // A local candidate to signal to the peer (only relay candidates when the engine is relay-only).
    struct LocalCandidate {
        protocol::RemoteICECandidate candidate;
        bool operator==(const LocalCandidate&) const = default;
    };
    // ICE switched to another pair.
    struct SelectedPair {
        DataChannelSelectedPair pair;
        bool operator==(const SelectedPair&) const = default;
    };
    // The peer connection's state; `failed` also when the engine itself gives up. Users take `failed` as
    // the end of the connection whatever its source.
    struct State {
        DataChannelPeerState state = DataChannelPeerState::newState;
        bool operator==(const State&) const = default;
    };
    // Reported once per registered channel.
    struct ChannelOpened {
        std::string label;
        bool operator==(const ChannelOpened&) const = default;
    };
    // The label is free again.
    struct ChannelClosed {
        std::string label;
        bool operator==(const ChannelClosed&) const = default;
    };
    // One message of a registered channel: a binary one, or a text one's bytes when there is no limit.
    struct Message {
        std::string label;
        std::vector<std::uint8_t> data;
        bool operator==(const Message&) const = default;
    };
    // The send queue, after it rose above the low-water mark, is back at or below it.
    struct BufferedAmountLow {
        std::string label;
        bool operator==(const BufferedAmountLow&) const = default;
    };

    std::variant<LocalCandidate, SelectedPair, State, ChannelOpened, ChannelClosed, Message, BufferedAmountLow> value;

    bool operator==(const DataChannelEngineEvent&) const = default;
};

}  // namespace lumorra::webrtc
