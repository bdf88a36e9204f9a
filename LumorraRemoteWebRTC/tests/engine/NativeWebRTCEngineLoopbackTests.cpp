#include "LumorraRemoteWebRTC/engine/NativeWebRTCEngine.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"
#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"
#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"
#include "LumorraRemoteWebRTC/testing/video/ScreenFeeder.h"
#include "tests/support/ProcessHome.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A whole session on loopback: a host peer over one engine sends screen video and system audio to a
// controller peer over another, their signalling carried by the test.
TEST(NativeWebRTCEngineTwoPeers, TheControllerDecodesTheHostsScreenAndHearsItsAudioWithEveryChannelOpen) {
    using protocol::RemoteTransportEvent;
    testing::WebRTCPeerPair pair({.home = testing::processHome() / "two-peers"});
    ASSERT_TRUE(pair.connect()) << pair.lastError();

    const auto& store = pair.controllerFrameStore();
    EXPECT_TRUE(pair.waitFor([&] { return store->acceptedTotal() >= 10; }));
    EXPECT_TRUE(pair.waitFor([&] { return pair.controllerEventCount(RemoteTransportEvent::Kind::decodedFrame()) > 0; }));
    const std::vector<std::string> channels = {"control", "motion", "agent-context", "wallpaper-v1", "clipboard", "file"};
    const auto generation = pair.generation().rawValue.substr(0, 12);  // as the trace shortens it
    EXPECT_TRUE(pair.waitFor([&] {
        const auto log = pair.controllerLog();
        return std::all_of(channels.begin(), channels.end(), [&](const std::string& label) {
            return hasLine(log, "webrtc dataChannel." + label + "=open generation=" + generation);
        });
    })) << "the controller did not see every channel open";
    for (const char* line : {"didAdd receiver track=audio", "didAdd receiver track=video"})
        EXPECT_TRUE(pair.waitFor([&] { return hasLine(pair.controllerLog(), line); })) << line;
    pair.close();

    EXPECT_TRUE(pair.signalErrors().empty()) << pair.signalErrors().front();
    // One notice per size: never two in a row of the same size.
    std::vector<std::pair<std::int64_t, std::int64_t>> sizes;
    for (const auto& event : pair.controllerEvents())
        if (event.kind() == RemoteTransportEvent::Kind::decodedFrame() && event.frame())
            sizes.emplace_back(event.frame()->width, event.frame()->height);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(std::adjacent_find(sizes.begin(), sizes.end()), sizes.end());
    EXPECT_EQ(pair.hostEventCount(RemoteTransportEvent::Kind::decodedFrame()), 0u);
    for (const auto& engine : {pair.hostEngine(), pair.controllerEngine()}) {
        const auto& directory = engine->pathTraceDirectory();
        EXPECT_EQ(directory.parent_path().parent_path(), pair.home());
        EXPECT_EQ(std::filesystem::status(directory).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all)
            << directory;
    }
}

}  // namespace
}  // namespace lumorra::webrtc
