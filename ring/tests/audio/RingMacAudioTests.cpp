/*
 * Checks a decoder that turns a stream of length-prefixed Opus records into 16-bit PCM. Bytes go
 * in through append, either raw or as numbered chunks; incomplete records wait in the tail, and
 * finish judges whether the stream may end there. Failures are compared by kind, so a framing
 * fault, a wrong length and a chunk out of order are told apart. Frame count, tail and next index
 * are read after failures too, because a failed call must leave them in a known state.
 */
#include "ring/audio/RingMacAudio.h"

#include "ring/protocol/RingChecksum.h"
#include "ring/testing/audio/OpusRecording.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <functional>
#include <memory>

namespace lumorra::ring {
namespace {

using Bytes = std::vector<std::uint8_t>;

using audiotest::OpusRecording;

// The leading 255 marks a skip record, not a length: all six bytes are consumed at once and give
// no PCM.
const Bytes kSkip{255, 1, 2, 3, 4, 5};

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

RingProtocol::AudioChunk chunkOf(Bytes data, std::uint32_t index, std::uint32_t offset) {
    // The checksum is taken first because the initializer below moves data away before it reaches
    // the hash field.
    const std::uint32_t hash = RingProtocol::crc32(data);
    return {RecordingID{Bytes(16, 0xA2)}, index, offset, std::move(data), hash};
}

// Only RingMacAudioError is caught; any other exception escapes and fails the test by itself. If
// nothing is thrown, the failure is recorded and format returned, a kind that no caller here
// expects.
RingMacAudioFailure failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const RingMacAudioError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no failure";
    return RingMacAudioFailure::format;
}

TEST(RingMacAudioTest, APacketAndASkipRecordGiveOnePacketOfPcm) {
    OpusRecording opus;
    RingMacAudio decoder;
    // One packet is 320 samples of 2 bytes, hence 640; the skip record adds nothing to the PCM or
    // to the frame count.
    EXPECT_EQ(decoder.append(joined({opus.record(), kSkip})).size(), 640u);
    EXPECT_TRUE(decoder.tail().empty());
    EXPECT_EQ(decoder.frames(), 1u);
    EXPECT_NO_THROW(decoder.finish());
}

TEST(RingMacAudioTest, ARecordSplitOverTwoCallsDecodesOnTheSecond) {
    OpusRecording opus;
    const Bytes bytes = joined({opus.record(), opus.record()});
    RingMacAudio decoder;
    // The second record lacks its last five bytes, so the first call can decode only one packet.
    const std::size_t cut = bytes.size() - 5;
    EXPECT_EQ(decoder.append(std::span(bytes).first(cut)).size(), 640u);
    EXPECT_FALSE(decoder.tail().empty());
    // A refused finish changes nothing: the missing bytes can still be appended, and the decoder
    // goes on even after a finish that passes.
    EXPECT_THROW(decoder.finish(), RingMacAudioError);
    EXPECT_EQ(decoder.append(std::span(bytes).subspan(cut)).size(), 640u);
    EXPECT_NO_THROW(decoder.finish());
    // A skip record split the same way waits too.
    EXPECT_TRUE(decoder.append(std::span(kSkip).first(3)).empty());
    EXPECT_TRUE(decoder.append(std::span(kSkip).subspan(3)).empty());
    EXPECT_NO_THROW(decoder.finish());
}

TEST(RingMacAudioTest, AFailedCallGivesNoPcmButKeepsItsCount) {
    OpusRecording opus;
    RingMacAudio decoder;
    // A good record followed by one of length zero. The packet decoded before the fault is
    // counted, but its PCM is lost with the exception and the tail still holds all the input.
    const Bytes bytes = joined({opus.record(), Bytes{0, 9}});
    EXPECT_EQ(failureOf([&] { decoder.append(bytes); }), RingMacAudioFailure::framing);
    EXPECT_EQ(decoder.frames(), 1u);
    EXPECT_EQ(decoder.tail(), bytes);
}

TEST(RingMacAudioTest, PacketsOtherThanTwentyMillisecondsAreALengthFault) {
    OpusRecording opus;
    RingMacAudio longer;
    // At 320 samples for 20 ms, 640 samples last 40 ms and 160 last 10 ms.
    EXPECT_EQ(failureOf([&] { longer.append(opus.record(440, 640)); }), RingMacAudioFailure::length);
    RingMacAudio shorter;
    EXPECT_EQ(failureOf([&] { shorter.append(opus.record(440, 160)); }), RingMacAudioFailure::length);

    RingMacAudio broken;
    try {
        // The 1 is the record's length, and the low two bits of 0x03 announce a count byte that
        // the one-byte packet does not have. Handlers are tried in order, so a RingMacAudioError
        // fails the test before the codec's code is looked at.
        broken.append(Bytes{1, 0x03});  // frame-count code without its count byte
        ADD_FAILURE() << "decoded";
    } catch (const RingMacAudioError&) {
        ADD_FAILURE() << "not the codec's own error";
    } catch (const core::Error& error) {
        EXPECT_EQ(error.code(), "OPUS_INVALID_PACKET");
    }
}

TEST(RingMacAudioTest, TheSixThousandAndFirstPacketIsALengthFault) {
    OpusRecording opus;
    const Bytes record = opus.record();
    Bytes bytes;
    for (int i = 0; i < 6000; ++i) bytes.insert(bytes.end(), record.begin(), record.end());
    RingMacAudio decoder;
    EXPECT_EQ(decoder.append(bytes).size(), 6000u * 640);
    // 6000 packets of 20 ms make 120 seconds. The limit spans calls, and the refused packet is not
    // counted.
    EXPECT_EQ(failureOf([&] { decoder.append(record); }), RingMacAudioFailure::length);
    EXPECT_EQ(decoder.frames(), 6000u);
}

TEST(RingMacAudioTest, ChunksMustComeInOrderWithTheirChecksum) {
    OpusRecording opus;
    const Bytes bytes = joined({opus.record(), opus.record()});
    // The cut at byte 100 ignores record boundaries, since a chunk is just a slice of the stream.
    const Bytes first(bytes.begin(), bytes.begin() + 100);
    struct Row {
        const char* name;
        RingProtocol::AudioChunk chunk;
    } rows[] = {
        {"index 1 first", chunkOf(first, 1, 0)},
        {"offset 1 first", chunkOf(first, 0, 1)},
        {"bad checksum", [&] { auto c = chunkOf(first, 0, 0); c.hash ^= 1; return c; }()},
    };
    for (const auto& row : rows) {
        RingMacAudio decoder;
        EXPECT_EQ(failureOf([&] { decoder.append(row.chunk); }), RingMacAudioFailure::order) << row.name;
        // The chunk is checked before its bytes are taken, so a refused one leaves neither tail
        // nor progress.
        EXPECT_TRUE(decoder.tail().empty()) << row.name;
        EXPECT_EQ(decoder.nextIndex(), 0u) << row.name;
    }

    RingMacAudio decoder;
    decoder.append(chunkOf(first, 0, 0));
    EXPECT_EQ(decoder.nextIndex(), 1u);
    EXPECT_EQ(decoder.nextOffset(), 100u);
    const Bytes rest(bytes.begin() + 100, bytes.end());
    // One byte too low: the offset must equal the 100 bytes already taken. The refusal leaves the
    // place unchanged, so the correct chunk is accepted next.
    EXPECT_EQ(failureOf([&] { decoder.append(chunkOf(rest, 1, 99)); }), RingMacAudioFailure::order);
    decoder.append(chunkOf(rest, 1, 100));
    EXPECT_EQ(decoder.frames(), 2u);
    EXPECT_EQ(decoder.nextOffset(), bytes.size());
    EXPECT_NO_THROW(decoder.finish());
}

TEST(RingMacAudioTest, FinishWantsWholeRecordsAndAtLeastOnePacket) {
    OpusRecording opus;
    RingMacAudio none;
    EXPECT_EQ(failureOf([&] { none.finish(); }), RingMacAudioFailure::framing);
    RingMacAudio onlySkip;
    onlySkip.append(kSkip);
    // The record is whole, but a stream without any packet may not end.
    EXPECT_EQ(failureOf([&] { onlySkip.finish(); }), RingMacAudioFailure::framing);
    RingMacAudio half;
    const Bytes record = opus.record();
    half.append(joined({record, Bytes(record.begin(), record.begin() + 3)}));
    EXPECT_EQ(failureOf([&] { half.finish(); }), RingMacAudioFailure::framing);
    RingMacAudio trailingSkip;
    trailingSkip.append(joined({record, kSkip}));
    EXPECT_NO_THROW(trailingSkip.finish());
    RingMacAudio zero;
    // A zero length fails in append at once; it does not wait for more bytes.
    EXPECT_EQ(failureOf([&] { zero.append(Bytes{0}); }), RingMacAudioFailure::framing);
}

TEST(RingMacAudioTest, ADecodedToneKeepsItsFrequency) {
    OpusRecording opus;
    Bytes bytes;
    for (int i = 0; i < 100; ++i) {
        // Each packet is made anew: 440 Hz runs 8.8 cycles in 20 ms, so one packet repeated would
        // jump in phase at every join.
        const Bytes record = opus.record(440);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    RingMacAudio decoder;
    const Bytes pcm = decoder.append(bytes);
    ASSERT_EQ(pcm.size(), 100u * 640);
    // The second half second: past the codec's start-up.
    std::size_t crossings = 0;
    std::int16_t previous = 0;
    for (std::size_t i = 16000; i < 32000; ++i) {
        // Samples are stored low byte first.
        const auto sample = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
        // The first sample only sets previous; compared with the initial 0 it could count a
        // crossing that is not in the signal.
        if (i > 16000 && (previous < 0) != (sample < 0)) ++crossings;
        previous = sample;
    }
    // Samples 16000 to 31999 span one second, and a sine crosses zero twice a cycle: 880
    // crossings, with 836 to 924 allowed.
    EXPECT_NEAR(static_cast<double>(crossings), 2 * 440.0, 2 * 440.0 * 0.05);
}

}  // namespace
}  // namespace lumorra::ring
