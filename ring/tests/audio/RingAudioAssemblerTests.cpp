/*
 * Feeds hand-built packets to an assembler that returns a chunk once its bytes are complete and
 * match their checksum, and nothing otherwise. Fragment and single write the two wire layouts byte
 * by byte, while Split cuts one 256-byte chunk into two fragments that the tests reorder, alter or
 * spoil. The assembler keeps a partial chunk between calls, so the order of the receive calls
 * within a test is part of what is checked. An empty result can mean waiting, reset or refusal,
 * and the calls that follow it tell which.
 */
#include "ring/audio/RingAudioAssembler.h"

#include "ring/protocol/RingChecksum.h"

#include <gtest/gtest.h>

namespace lumorra::ring {
namespace {

using Bytes = std::vector<std::uint8_t>;
using RingProtocol::AudioChunk;

RecordingID recording(std::uint8_t last) {
    RecordingID id{Bytes(16, 0xA2)};
    id.bytes[15] = last;
    return id;
}

// The step of 7 shares no factor with 256, so the bytes of a full chunk all differ (1, 8, 15 and
// so on) and a byte put in the wrong place shows.
Bytes payload(std::size_t size, std::uint8_t seed = 1) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// Low byte first: 200 becomes C8 00, and put32 builds on this to write 768 as 00 03 00 00.
void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

struct Fragment {
    RecordingID id = recording(1);
    std::uint32_t index = 3;
    std::uint32_t offset = 768;
    std::uint32_t hash = 0;
    std::uint16_t position = 0;
    std::uint16_t total = 256;
    Bytes bytes;
    std::optional<std::uint16_t> n;  // the length field's count, if not the bytes' own
    std::size_t extra = 0;           // bytes after the fragment

    // The header takes 16 + 4 + 4 + 2 + 4 + 2 + 2 = 34 bytes, four more than the single-packet
    // form, because position and total are added at its end.
    Bytes value() const {
        Bytes out(id.bytes);
        put32(out, index);
        put32(out, offset);
        // The top bit marks the value as a fragment, so 200 bytes give 0x80C8. Setting n makes the
        // field disagree with the bytes that really follow.
        put16(out, static_cast<std::uint16_t>(0x8000 | n.value_or(static_cast<std::uint16_t>(bytes.size()))));
        put32(out, hash);
        put16(out, position);
        put16(out, total);
        out.insert(out.end(), bytes.begin(), bytes.end());
        out.resize(out.size() + extra, 0);
        return out;
    }
};

// The two fragments (p 0, n 200) and (p 200, n 56) of a 256-byte chunk.
struct Split {
    Bytes whole = payload(256);
    Fragment head, rest;
    Split() {
        // Both halves carry the checksum of the whole chunk, not of their own bytes, so it can be
        // tested only once all 256 bytes are there.
        head.hash = rest.hash = RingProtocol::crc32(whole);
        head.bytes.assign(whole.begin(), whole.begin() + 200);
        rest.position = 200;
        rest.bytes.assign(whole.begin() + 200, whole.end());
    }
    AudioChunk chunk() const { return {head.id, head.index, head.offset, whole, head.hash}; }
};

// The single-packet form: id, index, offset, n, hash, payload.
Bytes single(const AudioChunk& chunk) {
    Bytes out(chunk.id.bytes);
    put32(out, chunk.index);
    put32(out, chunk.offset);
    put16(out, static_cast<std::uint16_t>(chunk.data.size()));
    put32(out, chunk.hash);
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    return out;
}

TEST(RingAudioAssemblerTest, FragmentsCompleteInEitherOrderAndRepeatsAreHarmless) {
    const Split split;
    for (bool reversed : {false, true}) {
        RingAudioAssembler assembler;
        const Fragment& first = reversed ? split.rest : split.head;
        const Fragment& second = reversed ? split.head : split.rest;
        EXPECT_FALSE(assembler.receive(first.value()));
        // The repeat must neither complete the chunk nor count as a conflict, or the second half
        // would find nothing to join.
        EXPECT_FALSE(assembler.receive(first.value()));
        EXPECT_EQ(assembler.receive(second.value()), split.chunk()) << reversed;
        // The assembler is empty again: the second half alone completes nothing.
        EXPECT_FALSE(assembler.receive(second.value()));
    }
}

TEST(RingAudioAssemblerTest, ASingleValueIsCheckedAndDropsAPartialAssembly) {
    const Split split;
    const AudioChunk whole{recording(2), 0, 0, payload(100), RingProtocol::crc32(payload(100))};
    RingAudioAssembler assembler;
    EXPECT_EQ(assembler.receive(single(whole)), whole);

    AudioChunk badHash = whole;
    badHash.hash ^= 1;
    EXPECT_FALSE(assembler.receive(single(badHash)));

    // The head is now held. The rest would complete it, so getting nothing for the rest below
    // shows that the refused single value still cleared the partial chunk.
    EXPECT_FALSE(assembler.receive(split.head.value()));
    Bytes malformed = single(whole);
    malformed.push_back(0);  // 30 + n + 1 bytes: refused, yet a single-packet value
    EXPECT_FALSE(assembler.receive(malformed));
    EXPECT_FALSE(assembler.receive(split.rest.value()));
    // One byte short of the 30-byte header: the length field is readable, but the checksum is cut.
    EXPECT_FALSE(assembler.receive(Bytes(29, 0)));
}

TEST(RingAudioAssemblerTest, ConflictsAndMismatchesStartOver) {
    const Split split;
    RingAudioAssembler assembler;

    // An overlapping fragment with other bytes resets: every byte must come again.
    Fragment overlap = split.rest;
    overlap.position = 190;
    // Ten 0xFF bytes land on positions 190 to 199, which the head has already filled with other
    // values; the fragment still ends at 256.
    overlap.bytes.insert(overlap.bytes.begin(), 10, 0xFF);
    EXPECT_FALSE(assembler.receive(split.head.value()));
    EXPECT_FALSE(assembler.receive(overlap.value()));
    EXPECT_FALSE(assembler.receive(split.rest.value()));
    // This completes only if the overlap's own bytes were dropped too, since 0xFF kept at 190 to
    // 199 would clash with the head.
    EXPECT_EQ(assembler.receive(split.head.value()), split.chunk());

    // Another index or recording in the middle starts a new assembly.
    Fragment otherIndex = split.head, otherRecording = split.head;
    otherIndex.index = 4;
    otherRecording.id = recording(9);
    for (const Fragment& other : {otherIndex, otherRecording}) {
        EXPECT_FALSE(assembler.receive(split.head.value()));
        EXPECT_FALSE(assembler.receive(other.value()));
        // The other fragment has replaced the first head, so the rest opens a third assembly,
        // which the next head completes.
        EXPECT_FALSE(assembler.receive(split.rest.value()));
        EXPECT_EQ(assembler.receive(split.head.value()), split.chunk());
    }

    // Same chunk, other offset, hash or total: reset, and the fragment itself is dropped.
    for (int field = 0; field < 3; ++field) {
        Fragment odd = split.head;
        if (field == 0) odd.offset += 1;
        if (field == 1) odd.hash ^= 1;
        // A total of 255 still has room for the head's 200 bytes, so this fragment is at odds only
        // with the chunk being assembled.
        if (field == 2) odd.total = 255;
        EXPECT_FALSE(assembler.receive(split.rest.value())) << field;
        EXPECT_FALSE(assembler.receive(odd.value())) << field;
        EXPECT_FALSE(assembler.receive(split.head.value())) << field;
        EXPECT_EQ(assembler.receive(split.rest.value()), split.chunk()) << field;
    }
}

TEST(RingAudioAssemblerTest, MalformedFragmentsLeaveThePartialChunkIntact) {
    const Split split;
    // Each copy differs from a valid second half in one respect, so each refusal has a single
    // cause.
    Fragment shortValue = split.rest, zero = split.rest, longer = split.rest, total257 = split.rest,
             past = split.rest, index2048 = split.rest, farOffset = split.rest;
    zero.n = 0;
    longer.extra = 1;
    total257.total = 257;
    // 201 + 56 = 257, one byte past the total of 256.
    past.position = 201;
    index2048.index = 2048;
    farOffset.offset = 524100;
    Bytes thirtyThree = split.rest.value();
    // One byte less than the 34-byte fragment header.
    thirtyThree.resize(33);
    const Bytes rows[] = {thirtyThree,     zero.value(),      longer.value(),   total257.value(),
                          past.value(),    index2048.value(), farOffset.value()};
    RingAudioAssembler assembler;
    EXPECT_FALSE(assembler.receive(split.head.value()));
    for (const auto& value : rows) EXPECT_FALSE(assembler.receive(value));
    EXPECT_EQ(assembler.receive(split.rest.value()), split.chunk());
}

TEST(RingAudioAssemblerTest, ACompletedChunkWithABadChecksumYieldsNothingAndEmpties) {
    Split split;
    // The halves share the same wrong checksum, so they agree with each other and fail only when
    // the assembled bytes are compared with it.
    split.head.hash = split.rest.hash = split.head.hash ^ 1;
    RingAudioAssembler assembler;
    EXPECT_FALSE(assembler.receive(split.head.value()));
    EXPECT_FALSE(assembler.receive(split.rest.value()));
    EXPECT_FALSE(assembler.receive(split.rest.value()));
}

}  // namespace
}  // namespace lumorra::ring
