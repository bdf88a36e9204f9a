#pragma once

#include "ring/protocol/RecordingID.h"

#include <cstdint>
#include <vector>

namespace lumorra::ring::RingProtocol {

// One audio chunk as the ring delivers it.
struct AudioChunk {
    RecordingID id;
    std::uint32_t index = 0;   // 0 to 2047
    std::uint32_t offset = 0;  // of the chunk's first byte within the recording
    std::vector<std::uint8_t> data;
    std::uint32_t hash = 0;  // CRC-32 of `data` as the ring computed it

    bool operator==(const AudioChunk&) const = default;
};

// What the packet rules allow of a chunk and of a whole recording.
inline constexpr std::uint32_t kMaxChunkBytes = 256;
inline constexpr std::uint32_t kMaxChunkIndex = 2047;
inline constexpr std::uint32_t kMaxRecordingBytes = 524288;

}  // namespace lumorra::ring::RingProtocol
