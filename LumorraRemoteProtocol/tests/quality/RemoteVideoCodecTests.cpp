#include "LumorraRemoteProtocol/quality/RemoteVideoCodec.h"

#include <gtest/gtest.h>

using namespace lumorra::protocol;

TEST(RemoteVideoCodec, RecognisesNamesFromTheStack) {
    const struct {
        std::string_view name;
        std::optional<RemoteVideoCodec> codec;
    } cases[] = {
        {"video/H264", RemoteVideoCodec::h264},
        {"H264", RemoteVideoCodec::h264},
        {"h264", RemoteVideoCodec::h264},
        {"H264/", RemoteVideoCodec::h264},
        {"/H264", RemoteVideoCodec::h264},
        {"video//h264//", RemoteVideoCodec::h264},
        {"h265", RemoteVideoCodec::h265},
        {"video/hevc", RemoteVideoCodec::h265},
        {"HeVc", RemoteVideoCodec::h265},
        {"H264/video", std::nullopt},  // only the last piece names the codec
        {"VP8", std::nullopt},
        {"rtx", std::nullopt},
        {"video/", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"H264 ", std::nullopt},
        {"H.264", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(remoteVideoCodecFromCodecName(c.name), c.codec) << "'" << c.name << "'";
}

TEST(RemoteVideoCodec, WireTextAndSdpName) {
    EXPECT_EQ(toWireText(RemoteVideoCodec::h264), "h264");
    EXPECT_EQ(sdpName(RemoteVideoCodec::h264), "H264");
    EXPECT_EQ(toWireText(RemoteVideoCodec::h265), "h265");
    EXPECT_EQ(sdpName(RemoteVideoCodec::h265), "H265");
    for (const RemoteVideoCodec codec : allRemoteVideoCodecs)
        EXPECT_EQ(remoteVideoCodecFromWireText(toWireText(codec)), codec);
    EXPECT_EQ(remoteVideoCodecFromWireText("H264"), std::nullopt);
    EXPECT_EQ(remoteVideoCodecFromWireText("hevc"), std::nullopt);
}
