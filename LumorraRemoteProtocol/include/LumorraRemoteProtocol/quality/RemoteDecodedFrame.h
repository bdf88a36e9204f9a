#pragma once

#include <cstdint>

namespace lumorra::protocol {

// A received video frame that was decoded.
struct RemoteDecodedFrame {
    std::uint64_t frameId = 0;
    std::int64_t width = 0;   // pixels
    std::int64_t height = 0;  // pixels
    std::uint64_t renderTimestampNs = 0;
    std::uint32_t rtpTimestamp = 0;
    std::uint64_t decodeTimestampNs = 0;

    bool operator==(const RemoteDecodedFrame&) const = default;
};

}  // namespace lumorra::protocol
