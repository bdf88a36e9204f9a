/*
 * Checks the four-byte big-endian length put in front of a message body. Encoding and decoding
 * share one range, 1 to 524288 bytes, and anything outside it is reported as a bad frame.
 */
#include "LumorraRemoteProtocol/agent/AgentControlFrameLength.h"

#include "LumorraRemoteProtocol/agent/AgentControlWireError.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives false both when nothing is thrown and when the wire error is a different one; other
// exceptions pass through and fail the test.
bool badFrame(const std::function<void()>& op) {
    try {
        op();
    } catch (const AgentControlWireError& error) {
        return error == AgentControlWireError::badFrame();
    }
    return false;
}

TEST(AgentControlFrameLengthTest, BodiesOfOneToTheMaximumFrameAndDecode) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{524288}}) {
        const Bytes body(size, 0x7b);
        const Bytes frame = AgentControlFrameLength::encode(body);
        ASSERT_EQ(frame.size(), size + 4);
        EXPECT_EQ(AgentControlFrameLength::decodeLength(std::span(frame).first(4)), size);
        EXPECT_TRUE(std::equal(body.begin(), body.end(), frame.begin() + 4));
    }
    // The most significant byte comes first: 0x08 in the second byte is 8 * 65536 = 524288, and
    // 0x01 0x02 is 256 + 2 = 258.
    EXPECT_EQ(AgentControlFrameLength::decodeLength(Bytes{0x00, 0x08, 0x00, 0x00}), 524288u);
    EXPECT_EQ(AgentControlFrameLength::decodeLength(Bytes{0x00, 0x00, 0x01, 0x02}), 258u);
}

TEST(AgentControlFrameLengthTest, LengthsAndHeadersOutsideTheRuleAreBadFrames) {
    EXPECT_TRUE(badFrame([] { AgentControlFrameLength::encode(Bytes{}); }));
    EXPECT_TRUE(badFrame([] { AgentControlFrameLength::encode(Bytes(524289, 0)); }));
    // Lengths of zero, one above the maximum and the largest 32-bit value, then headers of three,
    // five and no bytes: a header must have exactly four.
    const Bytes headers[] = {
        {0x00, 0x00, 0x00, 0x00}, {0x00, 0x08, 0x00, 0x01}, {0xff, 0xff, 0xff, 0xff}, {0x00, 0x00, 0x01},
        {0x00, 0x00, 0x00, 0x01, 0x00}, {},
    };
    for (const auto& header : headers) {
        EXPECT_TRUE(badFrame([&] { AgentControlFrameLength::decodeLength(header); })) << header.size();
    }
}

}  // namespace
}  // namespace lumorra::protocol
