#include "LumorraRemoteWebRTC/video/WebRTCVideoSource.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteWebRTC/encoder/FrameMarkerVideoEncoderFactory.h"
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"
#include "LumorraRemoteWebRTC/testing/video/ScreenFeeder.h"
#include "LumorraRemoteWebRTC/video/RemoteVideoFrameMarker.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

namespace lumorra::webrtc {
namespace {

using lumorra::testing::eventually;
using rtc::testing::RtcLoopbackPair;
using testing::ScreenFeeder;

// Reads the marker of every decoded frame the receiving peer renders.
struct MarkerReader final : rtc::RtcVideoRenderer {
    void onFrame(const rtc::RtcDecodedVideoFrame& frame) override {
        const auto token =
            RemoteVideoFrameMarker::detect(frame.data.data() + frame.offsets[0], frame.width, frame.height,
                                           frame.strides[0]);
        std::scoped_lock hold(mutex);
        width = frame.width;
        height = frame.height;
        ++frames;
        if (token) tokens.insert(*token);
    }
    std::mutex mutex;
    std::set<std::uint32_t> tokens;
    int width = 0;
    int height = 0;
    std::uint64_t frames = 0;
};

TEST(WebRTCVideoSourceLoopback, MarkedFramesReachTheReceiverAndACapResizesWithoutRenegotiation) {
    boost::asio::thread_pool pool{2};
    auto tracker = std::make_shared<OutboundFrameMarkerTracker>(8, std::make_shared<RemotePathTraceSlot>());
    rtc::RtcPeerConnectionFactoryOptions options;
    options.videoEncoders = std::make_shared<FrameMarkerVideoEncoderFactory>(
        std::shared_ptr<VideoEncoderFactory>(makeDefaultVideoEncoderFactory()), tracker, false,
        std::make_shared<WebRTCVideoCodecCounters>(), FrameMarkerVideoEncoder::Clock{}, [](std::string_view) {});
    RtcLoopbackPair pair(options);
    ASSERT_TRUE(pair.start());
    auto screen = pair.factory().createVideoSource();
    auto video = pair.offerer().addTransceiver(pair.factory().createVideoTrack(screen, "screen"),
                                               rtc::RtcTransceiverDirection::sendOnly);
    ASSERT_TRUE(video);
    WebRTCVideoSource source(screen, tracker, pool.get_executor(), {}, [](std::string_view) {});
    ScreenFeeder feeder(source);
    feeder.start();
    ASSERT_EQ(pair.negotiate(), std::nullopt);
    auto remote = pair.waitForTrack(pair.answererPeer(), rtc::RtcMediaKind::video);
    ASSERT_TRUE(remote);
    auto reader = std::make_shared<MarkerReader>();
    ASSERT_TRUE(remote->receiver()->track()->addVideoRenderer(reader));

    ASSERT_TRUE(eventually([&] {
        std::scoped_lock hold(reader->mutex);
        return reader->tokens.size() >= 3;
    }));
    {
        std::scoped_lock hold(reader->mutex);
        EXPECT_EQ(reader->width, 1280);
        EXPECT_EQ(reader->height, 720);
        const auto pushed = feeder.pushed();
        const auto encoded = feeder.encoded();
        for (std::uint32_t token : reader->tokens) {
            EXPECT_TRUE(pushed.contains(token)) << token;
            EXPECT_TRUE(encoded.contains(token)) << "its callback ran: " << token;
        }
    }

    const int negotiations = pair.negotiationsNeeded(pair.offererPeer());
    source.setMaximumDimension(640);
    EXPECT_TRUE(eventually([&] {
        std::scoped_lock hold(reader->mutex);
        return reader->width == 640 && reader->height == 360;
    }));
    feeder.stop();
    EXPECT_EQ(pair.negotiationsNeeded(pair.offererPeer()), negotiations);
    EXPECT_EQ(pair.offerer().signalingState(), rtc::RtcSignalingState::stable);
}

}  // namespace
}  // namespace lumorra::webrtc
