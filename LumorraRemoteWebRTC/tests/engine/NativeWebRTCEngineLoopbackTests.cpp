#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"
#include "LumorraRemoteWebRTC/testing/video/ScreenFeeder.h"
#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace lumorra::webrtc {
namespace {

using lumorra::testing::eventually;
using rtc::testing::RtcLoopbackPair;

struct FrameCounter final : rtc::RtcVideoRenderer {
    void onFrame(const rtc::RtcDecodedVideoFrame& frame) override {
        std::scoped_lock hold(mutex);
        width = frame.width;
        height = frame.height;
        ++frames;
    }
    std::uint64_t count() {
        std::scoped_lock hold(mutex);
        return frames;
    }
    std::mutex mutex;
    int width = 0;
    int height = 0;
    std::uint64_t frames = 0;
};

TEST(NativeWebRTCEngineLoopback, ScreenFramesPushedIntoTheEngineAreDecodedByTheOtherPeer) {
    boost::asio::thread_pool pool{2};
    NativeWebRTCEngine::Settings settings;
    settings.outgoingVideoPreset = protocol::RemoteVideoQualityPreset::automatic;
    NativeWebRTCEngine::Environment environment;
    environment.makeFactory = [](const rtc::RtcPeerConnectionFactoryOptions& options) {
        auto loopback = options;
        loopback.localAddresses = std::vector<std::string>{"127.0.0.1"};
        loopback.iceTcp = false;
        return std::make_shared<rtc::WebrtcbinPeerConnectionFactory>(loopback);
    };
    environment.log = [](std::string_view) {};
    const auto engine = std::make_shared<NativeWebRTCEngine>(
        pool.get_executor(), settings, WebRTCIceDiagnosticJournal(testing::processHome() / "loopback" / "ice.jsonl"),
        nullptr, nullptr, environment);

    RtcLoopbackPair pair(engine->factory(), {});
    ASSERT_TRUE(pair.start());
    auto track = engine->factory()->createVideoTrack(engine->nativeVideoSource(), "lumorra-screen");
    ASSERT_TRUE(pair.offerer().addTransceiver(track, rtc::RtcTransceiverDirection::sendOnly));

    testing::ScreenFeeder feeder(*engine->videoSource());
    feeder.start();

    EXPECT_EQ(pair.negotiate(), std::nullopt);
    auto remote = pair.waitForTrack(pair.answererPeer(), rtc::RtcMediaKind::video);
    auto counter = std::make_shared<FrameCounter>();
    if (remote) {
        // No assertion may leave while the feeder runs.
        EXPECT_TRUE(remote->receiver()->track()->addVideoRenderer(counter));
        EXPECT_TRUE(eventually([&] { return counter->count() >= 10; }));
    } else {
        ADD_FAILURE() << "the answerer got no video track";
    }
    feeder.stop();
    {
        std::scoped_lock hold(counter->mutex);
        EXPECT_EQ(counter->width, 1280);
        EXPECT_EQ(counter->height, 720);
    }
    EXPECT_GE(engine->videoSource()->submittedFrames(), 10);
}

}  // namespace
}  // namespace lumorra::webrtc
