#include "LumorraRemoteProtocol/quality/RemoteVideoCodecNegotiation.h"

#include <gtest/gtest.h>

using namespace lumorra::protocol;
using Positions = std::vector<std::size_t>;

TEST(RemoteVideoCodecNegotiation, SelectsH265OnlyWhenAllAgree) {
    for (int bits = 0; bits < 8; ++bits) {
        const bool decodes = bits & 1, feedback = bits & 2, encodes = bits & 4;
        EXPECT_EQ(RemoteVideoCodecNegotiation::select(decodes, feedback, encodes),
                  bits == 7 ? RemoteVideoCodec::h265 : RemoteVideoCodec::h264)
            << bits;
    }
}

TEST(RemoteVideoCodecNegotiation, OrdersThePreferredCodecFirst) {
    const std::vector<std::string> names{"VP8", "H265", "H264", "rtx", "H264"};
    EXPECT_EQ(RemoteVideoCodecNegotiation::orderedCodecNames(names, RemoteVideoCodec::h265), (Positions{1, 2, 4, 0, 3}));
    EXPECT_EQ(RemoteVideoCodecNegotiation::orderedCodecNames(names, RemoteVideoCodec::h264), (Positions{2, 4, 0, 3}));

    const std::vector<std::string> mixed{"red", "video/hevc", "video/H264", "H265", "ulpfec", "h264"};
    EXPECT_EQ(RemoteVideoCodecNegotiation::orderedCodecNames(mixed, RemoteVideoCodec::h265),
              (Positions{1, 3, 2, 5, 0, 4}));
    EXPECT_EQ(RemoteVideoCodecNegotiation::orderedCodecNames(mixed, RemoteVideoCodec::h264), (Positions{2, 5, 0, 4}));

    EXPECT_EQ(RemoteVideoCodecNegotiation::orderedCodecNames({}, RemoteVideoCodec::h265), Positions{});
}
