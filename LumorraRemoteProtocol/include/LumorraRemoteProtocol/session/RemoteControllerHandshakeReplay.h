#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "LumorraRemoteProtocol/nat/RemoteSessionDescription.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"

namespace lumorra::protocol {

// The controller's latest answer and the candidates after it, as encoded frames, to send again in
// order when its signalling is re-established. A plain value: its owner serialises access.
struct RemoteControllerHandshakeReplay {
    static constexpr std::size_t maxRecords = 64;
    static constexpr std::size_t maxBytes = 2'097'152;

    std::optional<RemoteSessionDescription> answer;
    std::vector<std::vector<std::uint8_t>> records;

    // The records once an answer has been recorded; empty before.
    std::vector<std::vector<std::uint8_t>> messages() const;
    // True when the message is now part of the replay or needs no place in it; false when the
    // replay is full. Fails with the codec's error when the message cannot be encoded.
    bool record(const RemoteSignalMessage& message);

    bool operator==(const RemoteControllerHandshakeReplay&) const = default;
};

}  // namespace lumorra::protocol
