#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"

#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using Codec = RemoteFileFrameCodec;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kFrameLimit = RemoteFileTransferLimits::maximumControlFrameBytes;

const core::Uuid kId = *core::Uuid::fromText("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

using lumorra::protocol::testing::wireOutcome;

std::string decoding(const Bytes& frame) { return wireOutcome([&] { Codec::decode(frame); }); }

Bytes control(std::string_view body) {
    Bytes frame{0x01};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// A chunk frame of the given total length, written by hand.
Bytes chunkFrame(std::size_t length) {
    Bytes frame(length, 0xAB);
    if (!frame.empty()) frame[0] = 0x02;
    return frame;
}

// A "delete" whose frame is exactly `target` bytes long.
RemoteFileMessage deleteOfFrameSize(std::size_t target) {
    RemoteFileMessage::Delete message{kId, {"/"}};
    constexpr std::size_t kPathLimit = RemoteFileTransferLimits::maximumAbsolutePathBytes;
    for (;;) {
        const std::size_t size = Codec::encode({message}).size();
        if (size == target) return {message};
        std::string& last = message.paths.back();
        const std::size_t grow = std::min(target - size, kPathLimit - last.size());
        if (grow > 0) last.append(grow, 'a');
        else message.paths.push_back("/");
    }
}

TEST(RemoteFileFrameCodecTest, MalformedFramesFailWithTheirLayersError) {
    const struct {
        const char* name;
        Bytes frame;
        std::string expected;
    } rows[] = {
        {"empty", {}, "invalid_wire_value"},
        {"kind 0x00", {0x00, '{', '}'}, "invalid_wire_value"},
        {"kind 0x03", {0x03, '{', '}'}, "invalid_wire_value"},
        {"lone control byte", {0x01}, "StrictJsonError"},
        {"not JSON", control("{type"), "StrictJsonError"},
        {"not an object", control("[1]"), "JsonReadError"},
        {"no type", control(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})"), "JsonReadError"},
        {"null type", control(R"({"type":null})"), "JsonReadError"},
    };
    for (const auto& row : rows) EXPECT_EQ(decoding(row.frame), row.expected) << row.name;
}

TEST(RemoteFileFrameCodecTest, ChunkFrameLengthsAtTheBounds) {
    EXPECT_EQ(decoding(chunkFrame(25)), "invalid_wire_value");
    EXPECT_EQ(decoding(chunkFrame(16'410)), "invalid_wire_value");
    for (const std::size_t payload : {std::size_t{1}, std::size_t{16'384}}) {
        const RemoteFileFrame frame = Codec::decode(chunkFrame(25 + payload));
        const auto& chunk = std::get<RemoteFileFrame::Chunk>(frame.value);
        EXPECT_EQ(chunk.payload, Bytes(payload, 0xAB));
        EXPECT_EQ(chunk.offset, 0xABABABABABABABABull);
    }
}

TEST(RemoteFileFrameCodecTest, EncodeChunkRefusesEmptyAndOversizedPayloads) {
    EXPECT_EQ(wireOutcome([] { Codec::encodeChunk(kId, 0, {}); }), "invalid_wire_value");
    const Bytes tooLong(16'385, 1);
    EXPECT_EQ(wireOutcome([&] { Codec::encodeChunk(kId, 0, tooLong); }), "invalid_wire_value");
    const Bytes longest(16'384, 1);
    EXPECT_EQ(Codec::encodeChunk(kId, 0, longest).size(), 16'409u);
}

TEST(RemoteFileFrameCodecTest, ChunkLayoutIsKindIdBigEndianOffsetPayload) {
    const Bytes payload{'x', 'y'};
    const Bytes frame = Codec::encodeChunk(kId, 1, payload);
    Bytes expected{0x02};
    expected.insert(expected.end(), kId.bytes().begin(), kId.bytes().end());
    expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 0, 1, 'x', 'y'});
    EXPECT_EQ(frame, expected);
    EXPECT_EQ(frame[1], 0xE6);  // the id in the order its text spells it
    EXPECT_EQ(frame[16], 0x5F);
    EXPECT_EQ(Codec::decode(frame), (RemoteFileFrame{RemoteFileFrame::Chunk{kId, 1, payload}}));
}

TEST(RemoteFileFrameCodecTest, LargestOffsetRoundTripsUnchanged) {
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    const Bytes payload{7};
    const Bytes frame = Codec::encodeChunk(kId, kLargest, payload);
    EXPECT_EQ(Codec::decode(frame), (RemoteFileFrame{RemoteFileFrame::Chunk{kId, kLargest, payload}}));
}

TEST(RemoteFileFrameCodecTest, ControlFrameLimitHoldsOnBothSides) {
    const RemoteFileMessage largest = deleteOfFrameSize(kFrameLimit);
    const Bytes frame = Codec::encode(largest);
    ASSERT_EQ(frame.size(), kFrameLimit);
    EXPECT_EQ(Codec::decode(frame), RemoteFileFrame{largest});

    RemoteFileMessage oneMore = largest;
    std::get<RemoteFileMessage::Delete>(oneMore.value).paths.back() += 'a';
    EXPECT_EQ(wireOutcome([&] { Codec::encode(oneMore); }), "wire_message_too_large");

    // Valid JSON, one byte too long: refused for its size, not parsed.
    Bytes padded = frame;
    padded.insert(padded.begin() + 2, ' ');
    EXPECT_EQ(decoding(padded), "wire_message_too_large");
    Bytes garbage(10'000'000, 0xFF);
    garbage[0] = 0x01;
    EXPECT_EQ(decoding(garbage), "wire_message_too_large");
}

TEST(RemoteFileFrameCodecTest, DigestIsExactly64LowerCaseHexCharacters) {
    const std::string valid = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::string upper = valid;
    upper[10] = 'A';
    std::string withG = valid;
    withG[63] = 'g';
    EXPECT_TRUE(Codec::isValidDigest(valid));
    EXPECT_FALSE(Codec::isValidDigest(valid.substr(1)));
    EXPECT_FALSE(Codec::isValidDigest(valid + "0"));
    EXPECT_FALSE(Codec::isValidDigest(upper));
    EXPECT_FALSE(Codec::isValidDigest(withG));
    EXPECT_FALSE(Codec::isValidDigest(""));
}

}  // namespace
}  // namespace lumorra::protocol
