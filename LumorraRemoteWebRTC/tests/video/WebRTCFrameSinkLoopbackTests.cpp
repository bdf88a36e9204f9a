#include "LumorraRemoteWebRTC/video/WebRTCFrameSink.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteWebRTC/decoder/DiagnosticVideoDecoderFactory.h"
#include "LumorraRemoteWebRTC/encoder/FrameMarkerVideoEncoderFactory.h"
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"
#include "LumorraRemoteWebRTC/testing/video/ScreenFeeder.h"
#include "LumorraRemoteWebRTC/video/WebRTCVideoSource.h"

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

TEST(WebRTCFrameSinkLoopback, MarkedHostFramesReachTheHandlerThroughTheDecoderWrapperAndTheSink) {
    boost::asio::thread_pool pool{2};
    auto tracker = std::make_shared<OutboundFrameMarkerTracker>(8, std::make_shared<RemotePathTraceSlot>());
    auto counters = std::make_shared<WebRTCVideoCodecCounters>();
    rtc::RtcPeerConnectionFactoryOptions options;
    options.videoEncoders = std::make_shared<FrameMarkerVideoEncoderFactory>(
        std::shared_ptr<VideoEncoderFactory>(makeDefaultVideoEncoderFactory()), tracker, false, counters,
        FrameMarkerVideoEncoder::Clock{}, [](std::string_view) {});
    options.videoDecoders =
        std::make_shared<DiagnosticVideoDecoderFactory>(std::make_shared<RemotePathTraceSlot>(), counters);
    RtcLoopbackPair pair(options);
    ASSERT_TRUE(pair.start());
    auto screen = pair.factory().createVideoSource();
    ASSERT_TRUE(pair.offerer().addTransceiver(pair.factory().createVideoTrack(screen, "screen"),
                                              rtc::RtcTransceiverDirection::sendOnly));
    WebRTCVideoSource source(screen, tracker, pool.get_executor(), {}, [](std::string_view) {});

    std::mutex lock;
    std::set<std::uint32_t> arrived;
    std::uint64_t handled = 0;
    bool rtpSeen = false;
    auto sink = std::make_shared<WebRTCFrameSink>(
        nullptr,
        [&](WebRTCDecodedVideoFrame frame) {
            std::scoped_lock hold(lock);
            ++handled;
            // Only frames out of the decoder wrapper carry an RTP time stamp.
            rtpSeen = rtpSeen || frame.metadata.rtpTimestamp != 0;
            if (frame.markerToken) arrived.insert(*frame.markerToken);
        },
        pool.get_executor(), WebRTCFrameSink::Clock{}, [](std::string_view) {});

    testing::ScreenFeeder feeder(source, 0xFACE0000u);
    feeder.start();
    const auto negotiated = pair.negotiate();
    auto remote = pair.waitForTrack(pair.answererPeer(), rtc::RtcMediaKind::video);
    if (remote) remote->receiver()->track()->addVideoRenderer(sink);
    const bool enough = remote && eventually([&] {
        std::scoped_lock hold(lock);
        // The decoder may hand its first pictures out under other time stamps than it was given.
        return arrived.size() >= 3 && rtpSeen;
    });
    feeder.stop();
    ASSERT_EQ(negotiated, std::nullopt);
    ASSERT_TRUE(enough);
    const auto pushed = feeder.pushed();
    std::scoped_lock hold(lock);
    for (std::uint32_t token : arrived) EXPECT_TRUE(pushed.contains(token)) << token;
    EXPECT_GE(handled, arrived.size());
    EXPECT_TRUE(rtpSeen) << "the frames came through the session's decoder";
    EXPECT_EQ(counters->snapshot(protocol::RemoteVideoCodec::h264), WebRTCVideoCodecCounters::Snapshot{})
        << "only H.265 decoders count";
}

}  // namespace
}  // namespace lumorra::webrtc
