#include "tests/engine/NativeWebRTCEngineAdaptationProbe.h"

#include "LumorraRemoteWebRTC/testing/peer/WebRTCPeerPair.h"
#include "rtc/WebrtcbinRestartablePeerConnection.h"
#include "tests/support/TappedPeerConnectionFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace lumorra::webrtc {
namespace {

namespace asio = core::asio;
using namespace std::chrono_literals;
using Probe = NativeWebRTCEngineAdaptationProbe;
using Kind = protocol::RemoteTransportEvent::Kind;
using webrtc::testing::PeerConnectionTap;
using webrtc::testing::WebRTCPeerPair;

// Puts a tap on each side's connections; `host` tunes the host's settings further.
WebRTCPeerPair::Options tapped(std::shared_ptr<PeerConnectionTap> hostTap, std::shared_ptr<PeerConnectionTap> controllerTap,
                               std::function<void(NativeWebRTCEngine::Settings&)> host = {}) {
    WebRTCPeerPair::Options options;
    options.tune = [=](bool isHost, NativeWebRTCEngine::Settings& settings, NativeWebRTCEngine::Environment& environment) {
        if (isHost && host) host(settings);
        environment.makeFactory = [tap = isHost ? hostTap : controllerTap,
                                   make = environment.makeFactory](const rtc::RtcPeerConnectionFactoryOptions& o) {
            return testing::tapConnections(make(o), tap);
        };
    };
    return options;
}

std::shared_ptr<rtc::RtcRtpSender> videoSender(const PeerConnectionTap& tap) {
    const auto connection = tap.connection();
    if (!connection) return nullptr;
    for (const auto& transceiver : connection->transceivers())
        if (transceiver->mediaKind() == rtc::RtcMediaKind::video && transceiver->sender())
            return transceiver->sender();
    return nullptr;
}

// The host's fixed profile as the sender's one encoding carries it: its frame rate, no scaling, its
// maximum and the minimum off a private LAN (127.0.0.1 is none).
::testing::AssertionResult holdsFixedCaps(const rtc::RtcRtpSender& sender, protocol::RemoteQualityProfile profile) {
    const auto parameters = sender.parameters();
    if (parameters.encodings.size() != 1) return ::testing::AssertionFailure() << "encodings " << parameters.encodings.size();
    const auto& e = parameters.encodings.front();
    if (e.maxBitrateBps != protocol::maximumBitrateBps(profile) ||
        e.minBitrateBps != NativeWebRTCEngine::kMinimumBitrateBps ||
        e.maxFramerate != static_cast<double>(protocol::targetFramesPerSecond(profile)) ||
        e.scaleResolutionDownBy.value_or(1.0) != 1.0)
        return ::testing::AssertionFailure() << "max " << e.maxBitrateBps.value_or(-1) << " min "
                                             << e.minBitrateBps.value_or(-1) << " fps " << e.maxFramerate.value_or(-1)
                                             << " scale " << e.scaleResolutionDownBy.value_or(-1);
    return ::testing::AssertionSuccess();
}

// The loss has to reach the sender in real receiver reports, so this one test runs on the real clock,
// waiting only for conditions.
TEST(NativeWebRTCEngineAdaptationPeers, RtpLossLowersTheEncoderTargetWithinTheFixedCapsAndItRisesAgainAfter) {
    const auto hostTap = std::make_shared<PeerConnectionTap>();
    const auto controllerTap = std::make_shared<PeerConnectionTap>();
    WebRTCPeerPair pair(tapped(hostTap, controllerTap));
    ASSERT_TRUE(pair.connect()) << pair.lastError();
    const auto profile = pair.hostEngine()->initialOutgoingProfile();
    ASSERT_TRUE(profile.has_value());
    const auto sender = videoSender(*hostTap);
    ASSERT_NE(sender, nullptr);
    const auto target = [&] { return sender->encoderTargetBps().value_or(0); };
    // The first statistics tick writes the caps.
    ASSERT_TRUE(pair.waitFor([&] { return static_cast<bool>(holdsFixedCaps(*sender, *profile)); }, 10s));
    ASSERT_TRUE(pair.waitFor([&] { return target() > 0; }, 10s));

    const auto receiver = controllerTap->connection();
    ASSERT_NE(receiver, nullptr);
    testing::RtpDropper dropper(*receiver, 3, 10);
    const std::int64_t before = target();
    dropper.setDropping(true);
    EXPECT_TRUE(pair.waitFor([&] { return target() < before; }, 10s)) << "target stayed at " << target();
    EXPECT_GT(dropper.dropped(), 0u);
    EXPECT_TRUE(holdsFixedCaps(*sender, *profile));

    // Reports still counting the loss may lower it further; then it climbs.
    dropper.setDropping(false);
    std::int64_t low = target();
    EXPECT_TRUE(pair.waitFor([&] {
        const auto now = target();
        low = std::min(low, now);
        return now > low;
    }, 30s)) << "target stayed at " << target();
    EXPECT_GE(low, NativeWebRTCEngine::kMinimumBitrateBps);
    EXPECT_TRUE(holdsFixedCaps(*sender, *profile));
}

// A fallback the host starts while H.265 pictures flow: the engine asks for a new offer, the host makes
// it, the controller answers, and the pictures go on. (A webrtcbin line that has sent media keeps its
// codec, so here they go on in H.265.)
TEST(NativeWebRTCEngineAdaptationPeers, AnEncoderFallbackFromH265RenegotiatesAndVideoContinues) {
    const auto hostTap = std::make_shared<PeerConnectionTap>();
    const auto controllerTap = std::make_shared<PeerConnectionTap>();
    WebRTCPeerPair pair(tapped(hostTap, controllerTap,
                               [](NativeWebRTCEngine::Settings& settings) { settings.videoCodec = protocol::RemoteVideoCodec::h265; }));
    const auto hasH265 = [](const std::vector<rtc::RtcCodecCapability>& codecs) {
        return std::any_of(codecs.begin(), codecs.end(), [](const auto& c) { return c.name == "H265"; });
    };
    if (!hasH265(pair.hostEngine()->factory()->senderCapabilities(rtc::RtcMediaKind::video)) ||
        !hasH265(pair.controllerEngine()->factory()->receiverCapabilities(rtc::RtcMediaKind::video)))
        GTEST_SKIP() << "no H.265 encoder, payloader or decoder here";
    ASSERT_TRUE(pair.connect()) << pair.lastError();
    const auto sender = videoSender(*hostTap);
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(sender->codecName(), "H265");
    const auto& frames = pair.controllerFrameStore();
    ASSERT_TRUE(pair.waitFor([&] { return frames->acceptedTotal() > 0; }, 20s)) << "no H.265 picture";
    ASSERT_EQ(pair.hostEventCount(Kind::localDescription()), 1u);
    ASSERT_EQ(pair.controllerEventCount(Kind::localDescription()), 1u);

    const auto& engine = pair.hostEngine();
    const auto generation = pair.generation();
    pair.run(core::call(engine->strand(), [engine, generation]() -> asio::awaitable<void> {
        Probe::fallback(*engine, protocol::RemoteVideoCodecFallbackReason::encoderNoOutput, generation);
        co_return;
    }));

    // The new offer and its answer.
    EXPECT_TRUE(pair.waitFor([&] { return pair.hostEventCount(Kind::localDescription()) == 2; }, 20s));
    EXPECT_TRUE(pair.waitFor([&] { return pair.controllerEventCount(Kind::localDescription()) == 2; }, 20s));
    const auto decoded = frames->acceptedTotal();
    EXPECT_TRUE(pair.waitFor([&] { return frames->acceptedTotal() > decoded + 10; }, 20s)) << "video stopped";
    const auto log = pair.hostLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.starts_with("video codec fallback reason=encoder_no_output");
    }));
    EXPECT_TRUE(pair.signalErrors().empty());
    EXPECT_EQ(pair.hostEventCount(Kind::error()), 0u);
    EXPECT_EQ(pair.controllerEventCount(Kind::error()), 0u);
}

}  // namespace
}  // namespace lumorra::webrtc
