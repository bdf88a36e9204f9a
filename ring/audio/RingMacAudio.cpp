/*
 * Decodes a recording's Opus stream to 16 kHz mono PCM, written as little-endian 16-bit samples.
 * The stream is a run of records, each led by a length byte, and chunk borders may fall inside a
 * record, so the unfinished end waits in tail_ for the next append. Chunks must arrive in order,
 * because the decoder and the expected index and offset carry over from one call to the next.
 * After the last append, finish checks that the stream ended on a record border.
 */
#include "ring/audio/RingMacAudio.h"

#include "LumorraCore/text/EnumTexts.h"
#include "ring/protocol/RingChecksum.h"

#include <opus.h>

#include <string>

namespace lumorra::ring {

namespace {

constexpr core::EnumTexts<RingMacAudioFailure, 4> kTexts{{
    {RingMacAudioFailure::format, "format"},
    {RingMacAudioFailure::framing, "framing"},
    {RingMacAudioFailure::length, "length"},
    {RingMacAudioFailure::order, "order"},
}};

// The value 255 in the length position marks a record to skip, so audio packets are 1 to 254 bytes
// long. The six bytes include the marker itself.
constexpr std::uint8_t kSkipRecord = 255;
constexpr std::size_t kSkipRecordBytes = 6;

// Throws with the Opus constant's name as the code; a status not listed gives its number, so -9
// becomes "OPUS_-9".
[[noreturn]] void throwOpus(int status) {
    std::string code;
    switch (status) {
        case OPUS_BAD_ARG: code = "OPUS_BAD_ARG"; break;
        case OPUS_BUFFER_TOO_SMALL: code = "OPUS_BUFFER_TOO_SMALL"; break;
        case OPUS_INTERNAL_ERROR: code = "OPUS_INTERNAL_ERROR"; break;
        case OPUS_INVALID_PACKET: code = "OPUS_INVALID_PACKET"; break;
        case OPUS_UNIMPLEMENTED: code = "OPUS_UNIMPLEMENTED"; break;
        case OPUS_INVALID_STATE: code = "OPUS_INVALID_STATE"; break;
        case OPUS_ALLOC_FAIL: code = "OPUS_ALLOC_FAIL"; break;
        default: code = "OPUS_" + std::to_string(status); break;
    }
    throw core::Error(code, opus_strerror(status));
}

}  // namespace

std::string_view RingMacAudioError::caseName(Kind kind) noexcept { return core::textOf(kTexts, kind); }

void RingMacAudio::DecoderDeleter::operator()(OpusDecoder* decoder) const noexcept { opus_decoder_destroy(decoder); }

RingMacAudio::RingMacAudio() {
    int status = OPUS_OK;
    decoder_.reset(opus_decoder_create(16000, 1, &status));
    // A null decoder with an OK status is reported as a failed allocation.
    if (status != OPUS_OK || !decoder_) throwOpus(status != OPUS_OK ? status : OPUS_ALLOC_FAIL);
}

RingMacAudio::~RingMacAudio() = default;
RingMacAudio::RingMacAudio(RingMacAudio&&) noexcept = default;
RingMacAudio& RingMacAudio::operator=(RingMacAudio&&) noexcept = default;

std::vector<std::uint8_t> RingMacAudio::append(const RingProtocol::AudioChunk& chunk) {
    if (RingProtocol::crc32(chunk.data) != chunk.hash) throw RingMacAudioError(RingMacAudioFailure::order, "checksum");
    if (chunk.index != nextIndex_) throw RingMacAudioError(RingMacAudioFailure::order, "index");
    if (chunk.offset != nextOffset_) throw RingMacAudioError(RingMacAudioFailure::order, "offset");
    auto pcm = append(std::span<const std::uint8_t>(chunk.data));
    // The expected index and offset advance only after decoding succeeded. A throw from the
    // decoding leaves them unchanged, but the chunk's bytes are already in tail_, so the same
    // chunk cannot simply be appended again.
    ++nextIndex_;
    nextOffset_ += static_cast<std::uint32_t>(chunk.data.size());
    return pcm;
}

std::vector<std::uint8_t> RingMacAudio::append(std::span<const std::uint8_t> data) {
    tail_.insert(tail_.end(), data.begin(), data.end());
    std::vector<std::uint8_t> pcm;
    std::vector<opus_int16> samples;
    std::size_t at = 0;
    // Handles complete records only. With 3 a b c 5 x in tail_, the first record moves at to 4;
    // the second needs six bytes and has two, so the loop stops and 5 x stays for the next call.
    while (at < tail_.size()) {
        const std::uint8_t length = tail_[at];
        if (length == 0) throw RingMacAudioError(RingMacAudioFailure::framing, "length byte 0");
        if (length == kSkipRecord) {
            if (tail_.size() - at < kSkipRecordBytes) break;
            at += kSkipRecordBytes;
            continue;
        }
        if (tail_.size() - at < 1u + length) break;
        if (frames_ == kMaxPackets) throw RingMacAudioError(RingMacAudioFailure::length, "more than 6000 packets");

        const unsigned char* packet = tail_.data() + at + 1;
        // The sample count is checked before decoding because the output buffer holds exactly
        // kSamplesPerPacket samples.
        const int count = opus_decoder_get_nb_samples(decoder_.get(), packet, length);
        if (count < 0) throwOpus(count);
        if (static_cast<std::size_t>(count) != kSamplesPerPacket)
            throw RingMacAudioError(RingMacAudioFailure::length, std::to_string(count) + " samples");
        samples.resize(kSamplesPerPacket);
        const int decoded = opus_decode(decoder_.get(), packet, length, samples.data(), count, 0);
        if (decoded < 0) throwOpus(decoded);
        if (static_cast<std::size_t>(decoded) != kSamplesPerPacket)
            throw RingMacAudioError(RingMacAudioFailure::length, std::to_string(decoded) + " samples decoded");
        for (const opus_int16 sample : samples) {
            // Low byte first, whatever the host's byte order: the sample -2 is 0xFFFE and is
            // written as FE FF.
            const auto bits = static_cast<std::uint16_t>(sample);
            pcm.push_back(static_cast<std::uint8_t>(bits));
            pcm.push_back(static_cast<std::uint8_t>(bits >> 8));
        }
        ++frames_;
        at += 1u + length;
    }
    // Erasing once after the loop keeps the packet pointers into tail_ valid while decoding.
    tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(at));
    return pcm;
}

void RingMacAudio::finish() const {
    // Bytes still in tail_ mean a record was cut short. A stream of nothing but skip records fails
    // as well, by the frame count below.
    if (!tail_.empty()) throw RingMacAudioError(RingMacAudioFailure::framing, "bytes left over");
    if (frames_ == 0) throw RingMacAudioError(RingMacAudioFailure::framing, "no packet");
}

}  // namespace lumorra::ring
