/*
 * Turns received ring packets into audio chunks whose CRC-32 has been checked. A packet with the
 * fragment bit clear holds a whole chunk and is answered at once; fragments are gathered, in any
 * order, until each byte of their chunk is present. Only one chunk is gathered at a time, so a
 * whole packet or a fragment of another chunk drops the partial one. An empty result means either
 * that more fragments are needed or that the input was rejected.
 */
#include "ring/audio/RingAudioAssembler.h"

#include "protocol/PacketReader.h"
#include "ring/protocol/RingChecksum.h"
#include "ring/protocol/RingPackets.h"

#include <algorithm>

namespace lumorra::ring {

namespace {
constexpr std::uint16_t kFragmentBit = 0x8000;
constexpr std::size_t kFragmentHeader = 34;
}  // namespace

void RingAudioAssembler::reset() {
    id_.reset();
    index_ = offset_ = hash_ = 0;
    bytes_.clear();
    present_.clear();
}

std::optional<RingProtocol::AudioChunk> RingAudioAssembler::receive(std::span<const std::uint8_t> value) {
    const detail::PacketReader r(value);
    if (r.size() < 30) return std::nullopt;
    const std::uint16_t lengthField = r.u16(24);
    // The top bit of the length field selects the layout and the low 15 bits give the payload
    // length: 0x80C8 is a fragment with 200 payload bytes, so the packet must be exactly 234 bytes
    // long.
    if (!(lengthField & kFragmentBit)) {
        reset();
        auto chunk = RingProtocol::parseAudio(value);
        if (!chunk || RingProtocol::crc32(chunk->data) != chunk->hash) return std::nullopt;
        return chunk;
    }

    if (r.size() < kFragmentHeader) return std::nullopt;
    const std::size_t n = lengthField & 0x7FFF;
    const std::uint32_t index = r.u32(16);
    const std::uint32_t offset = r.u32(20);
    const std::uint32_t hash = r.u32(26);
    const std::size_t position = r.u16(30);
    const std::size_t total = r.u16(32);
    // These checks come before any state changes, so a malformed fragment leaves the partial chunk
    // as it was. They also keep position + i inside the buffers sized by total. The offset is
    // widened to 64 bits because a 32-bit sum could wrap below the limit.
    if (n == 0 || r.size() != kFragmentHeader + n || total == 0 || total > RingProtocol::kMaxChunkBytes ||
        position + n > total || index > RingProtocol::kMaxChunkIndex ||
        std::uint64_t{offset} + total > RingProtocol::kMaxRecordingBytes)
        return std::nullopt;

    const RecordingID id = r.id(0);
    if (!id_ || *id_ != id || index_ != index) {
        id_ = id;
        index_ = index;
        offset_ = offset;
        hash_ = hash;
        bytes_.assign(total, 0);
        present_.assign(total, false);
    }
    // Fragments of one chunk must agree on offset, hash and total; a mismatch discards the whole
    // partial chunk.
    if (offset_ != offset || hash_ != hash || bytes_.size() != total) {
        reset();
        return std::nullopt;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = position + i;
        const std::uint8_t byte = value[kFragmentHeader + i];
        // A repeated or overlapping fragment is accepted if its bytes are the same; a differing
        // byte discards the chunk.
        if (present_[at] && bytes_[at] != byte) {
            reset();
            return std::nullopt;
        }
        bytes_[at] = byte;
        present_[at] = true;
    }
    if (std::find(present_.begin(), present_.end(), false) != present_.end()) return std::nullopt;

    RingProtocol::AudioChunk chunk{*id_, index_, offset_, std::move(bytes_), hash_};
    // The reset precedes the checksum test, so a chunk that fails it is dropped too and can be
    // gathered again from nothing.
    reset();
    if (RingProtocol::crc32(chunk.data) != chunk.hash) return std::nullopt;
    return chunk;
}

}  // namespace lumorra::ring
