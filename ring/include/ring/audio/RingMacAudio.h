#pragma once

#include "LumorraCore/errors/CaseError.h"
#include "ring/protocol/AudioChunk.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

struct OpusDecoder;

namespace lumorra::ring {

enum class RingMacAudioFailure {
    format,   // the 16-bit, 16 kHz, mono output cannot be formed (never with libopus)
    framing,  // a length byte 0; at finish, bytes left over or no packet at all
    length,   // a 6,001st packet, or one that does not give exactly 320 samples
    order,    // a chunk whose CRC, index or offset is not the expected one
};

class RingMacAudioError : public core::CaseError<RingMacAudioError, RingMacAudioFailure> {
public:
    using Kind = RingMacAudioFailure;
    static constexpr std::string_view kTypeName = "RingMacAudioError";
    static std::string_view caseName(Kind kind) noexcept;

    explicit RingMacAudioError(Kind kind, std::string detail = {}) : CaseError(kind, std::move(detail)) {}
};

// One recording's bytes, chunk by chunk in order, to 16-bit little-endian PCM at 16 kHz, mono: the byte
// stream is a run of records (a length byte L, then L bytes of one Opus packet of 20 ms; L = 255 a six-byte
// record without audio). Any failure ends the decoder's use: it never resets itself. Errors of libopus
// itself are a core::Error whose code names the libopus status ("OPUS_INVALID_PACKET").
class RingMacAudio {
public:
    static constexpr std::size_t kSamplesPerPacket = 320;
    static constexpr std::size_t kMaxPackets = 6000;

    RingMacAudio();
    ~RingMacAudio();
    RingMacAudio(RingMacAudio&&) noexcept;
    RingMacAudio& operator=(RingMacAudio&&) noexcept;

    // The live path: the chunk must be the expected one (CRC, index, offset) before any byte is decoded.
    // The PCM of the packets this chunk completes.
    std::vector<std::uint8_t> append(const RingProtocol::AudioChunk& chunk);
    // Raw recording bytes, without a chunk check. A failed call returns no PCM; the packets it decoded
    // stay counted and its bytes stay in `tail`.
    std::vector<std::uint8_t> append(std::span<const std::uint8_t> data);
    // framing when bytes are left over or no packet was decoded.
    void finish() const;

    const std::vector<std::uint8_t>& tail() const noexcept { return tail_; }
    std::size_t frames() const noexcept { return frames_; }
    std::uint32_t nextIndex() const noexcept { return nextIndex_; }
    std::uint32_t nextOffset() const noexcept { return nextOffset_; }

private:
    struct DecoderDeleter {
        void operator()(OpusDecoder* decoder) const noexcept;
    };

    std::unique_ptr<OpusDecoder, DecoderDeleter> decoder_;
    std::vector<std::uint8_t> tail_;
    std::size_t frames_ = 0;
    std::uint32_t nextIndex_ = 0;
    std::uint32_t nextOffset_ = 0;
};

}  // namespace lumorra::ring
