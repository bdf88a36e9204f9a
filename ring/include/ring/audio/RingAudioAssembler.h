#pragma once

#include "ring/protocol/AudioChunk.h"
#include "ring/protocol/RecordingID.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumorra::ring {

// Turns `audio` and `health` notifications into whole chunks whose CRC-32 matches: a chunk sent in one
// notification, or in fragments (bit 15 of the length field set) that may come in any order and twice.
// It follows one chunk at a time: a fragment of another chunk starts over. Used on one owner's strand.
class RingAudioAssembler {
public:
    // The chunk that this value completes, or nothing. A malformed value changes nothing; a conflict or
    // mismatch within an assembly drops it; a single-packet value always drops it.
    std::optional<RingProtocol::AudioChunk> receive(std::span<const std::uint8_t> value);

private:
    void reset();

    std::optional<RecordingID> id_;
    std::uint32_t index_ = 0;
    std::uint32_t offset_ = 0;
    std::uint32_t hash_ = 0;
    std::vector<std::uint8_t> bytes_;
    std::vector<bool> present_;
};

}  // namespace lumorra::ring
