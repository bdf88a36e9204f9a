#pragma once

#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumorra::protocol {

// The JSON codec of signalling messages: validation in both directions and byte limits per kind.
// Errors: RemoteWireError, RemoteProtocolError (decode) and the JSON reader's own errors (decode).
struct RemoteSignalCodec {
    RemoteSignalCodec() = delete;

    static constexpr std::size_t maximumDescriptionBytes = 1'048'576;
    static constexpr std::size_t maximumCandidateBytes = 16'384;
    static constexpr std::size_t maximumControlBytes = 65'536;
    // A received buffer is refused above this before it is parsed.
    static constexpr std::size_t maximumReceivedBytes = maximumDescriptionBytes + 1'024;

    // The limit on the whole encoded message of a kind.
    static constexpr std::size_t frameLimit(RemoteSignalMessage::Kind kind) noexcept {
        switch (kind) {
            case RemoteSignalMessage::Kind::description: return maximumDescriptionBytes + 512;
            case RemoteSignalMessage::Kind::candidate: return maximumCandidateBytes + 512;
            default: return maximumControlBytes;
        }
    }

    // Validates, then writes sorted keys with "/" escaped; the frame limit applies to that form.
    static std::vector<std::uint8_t> encode(const RemoteSignalMessage& message);
    // Checks the buffer limit, parses strictly, validates and checks the decoded kind's frame limit.
    static RemoteSignalMessage decode(std::span<const std::uint8_t> data);
};

}  // namespace lumorra::protocol
