#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"

#include "rtc/WebrtcbinRestartablePeerConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumorra::webrtc::rtc {
namespace {

using testing::RtcChannelRecorder;
using testing::RtcLoopbackPair;
using Timing = RtcLoopbackPair::CandidateTiming;
using Bytes = std::vector<std::uint8_t>;

Bytes message(const std::string& phase, int index, std::size_t padding = 0) {
    std::string text = phase + "-" + std::to_string(index);
    text.resize(text.size() + padding, '.');
    return {text.begin(), text.end()};
}

std::string line(const std::string& sdp, const std::string& key) {
    const auto at = sdp.find(key);
    if (at == std::string::npos) return {};
    return sdp.substr(at, sdp.find_first_of("\r\n", at) - at);
}

int elements(RtcPeerConnection& connection) {
    return dynamic_cast<WebrtcbinRestartablePeerConnection&>(connection).elements();
}

// What one end received: the texts in arrival order.
std::vector<std::string> texts(const RtcChannelRecorder& recorder) {
    std::vector<std::string> out;
    for (const auto& m : recorder.messages()) out.emplace_back(m.data.begin(), m.data.end());
    return out;
}

// A started pair with "control" (reliable) and "motion" (unordered, no retransmits) open on both ends.
struct RestartPair {
    RtcLoopbackPair pair;
    std::shared_ptr<RtcChannelRecorder> hostControl = std::make_shared<RtcChannelRecorder>();
    std::shared_ptr<RtcChannelRecorder> peerControl = std::make_shared<RtcChannelRecorder>();
    std::shared_ptr<RtcChannelRecorder> peerMotion = std::make_shared<RtcChannelRecorder>();
    std::shared_ptr<RtcDataChannel> control;
    std::shared_ptr<RtcDataChannel> motion;
    std::shared_ptr<RtcDataChannel> remoteControl;
    std::shared_ptr<RtcDataChannel> remoteMotion;

    RestartPair() {
        EXPECT_TRUE(pair.start());
        control = pair.offerer().createDataChannel("control", {true, -1}, hostControl);
        motion = pair.offerer().createDataChannel("motion", {false, 0}, {});
        EXPECT_EQ(pair.negotiate(), std::nullopt);
        remoteControl = pair.waitForRemoteChannel(pair.answererPeer(), "control", peerControl);
        remoteMotion = pair.waitForRemoteChannel(pair.answererPeer(), "motion", peerMotion);
        EXPECT_TRUE(remoteControl && remoteMotion);
        EXPECT_TRUE(hostControl->waitForState(RtcDataChannelState::open));
    }
};

TEST(WebrtcbinRestartablePeerConnection, ARestartSwapsBothElementsAndTheChannelsCarryOnInOrderWithoutAClose) {
    RestartPair open;
    ASSERT_TRUE(open.remoteControl);
    constexpr int kBefore = 20, kBurst = 200, kDuring = 50, kAfter = 20;
    for (int i = 0; i < kBefore; ++i) ASSERT_TRUE(open.control->sendData(message("before", i)));
    ASSERT_TRUE(open.remoteControl->sendData(message("back", 0)));
    ASSERT_TRUE(open.peerControl->waitForMessages(kBefore));
    ASSERT_TRUE(open.hostControl->waitForMessages(1));
    const std::string firstOffer = open.pair.offerSdp();

    // A burst left on the old association as the restart begins: what of it arrives is measured, not assumed.
    for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(open.control->sendData(message("burst", i, 4096)));
    ASSERT_TRUE(open.pair.offerer().restartIce());
    const auto during = [&](std::string answer) {
        // Both ends are on fresh elements now, and the offerer's cannot connect before it has the answer.
        for (int i = 0; i < kDuring; ++i) EXPECT_TRUE(open.control->sendData(message("during", i)));
        EXPECT_TRUE(open.remoteControl->sendData(message("back", 1)));
        EXPECT_EQ(open.control->readyState(), RtcDataChannelState::open);
        EXPECT_EQ(open.remoteControl->readyState(), RtcDataChannelState::open);
        return answer;
    };
    ASSERT_EQ(open.pair.negotiate(Timing::afterDescriptions, during), std::nullopt);
    EXPECT_EQ(elements(open.pair.offerer()), 2);
    EXPECT_EQ(elements(open.pair.answerer()), 2);
    const std::string secondOffer = open.pair.offerSdp();
    EXPECT_NE(line(secondOffer, "a=ice-ufrag:"), line(firstOffer, "a=ice-ufrag:"));
    EXPECT_NE(line(secondOffer, "a=ice-pwd:"), line(firstOffer, "a=ice-pwd:"));
    EXPECT_NE(line(secondOffer, "a=ice-ufrag:"), "");

    ASSERT_TRUE(open.hostControl->waitForMessages(2));
    for (int i = 0; i < kAfter; ++i) ASSERT_TRUE(open.control->sendData(message("after", i)));
    ASSERT_TRUE(open.peerControl->waitForMessages(kBefore + kDuring + kAfter));
    const auto last = message("after", kAfter - 1);

    // Arrivals: every message before, a prefix of the burst, then everything sent during and after, in order.
    std::vector<std::string> got = texts(*open.peerControl);
    while (got.empty() || got.back() != std::string(last.begin(), last.end())) {
        ASSERT_TRUE(open.peerControl->waitForMessages(got.size() + 1));
        got = texts(*open.peerControl);
    }
    std::size_t at = 0;
    for (int i = 0; i < kBefore; ++i, ++at) ASSERT_EQ(Bytes(got[at].begin(), got[at].end()), message("before", i));
    int burst = 0;
    while (at < got.size() && got[at].starts_with("burst-")) {
        ASSERT_EQ(Bytes(got[at].begin(), got[at].end()), message("burst", burst, 4096));
        ++burst, ++at;
    }
    ::testing::Test::RecordProperty("burstDelivered", burst);
    for (int i = 0; i < kDuring; ++i, ++at) ASSERT_EQ(Bytes(got[at].begin(), got[at].end()), message("during", i));
    for (int i = 0; i < kAfter; ++i, ++at) ASSERT_EQ(Bytes(got[at].begin(), got[at].end()), message("after", i));
    EXPECT_EQ(at, got.size());
    EXPECT_EQ(texts(*open.hostControl), (std::vector<std::string>{"back-0", "back-1"}));
    EXPECT_EQ(open.pair.offerer().connectionState(), RtcPeerConnectionState::connected);
    EXPECT_EQ(open.pair.answerer().connectionState(), RtcPeerConnectionState::connected);
    EXPECT_EQ(open.motion->readyState(), RtcDataChannelState::open);
    EXPECT_EQ(open.remoteMotion->readyState(), RtcDataChannelState::open);

    // The channel objects never reported leaving "open", and no side saw its connection fail or close.
    EXPECT_EQ(open.hostControl->states(), std::vector<RtcDataChannelState>{RtcDataChannelState::open});
    EXPECT_TRUE(open.peerControl->states().empty() ||
                open.peerControl->states() == std::vector<RtcDataChannelState>{RtcDataChannelState::open});
    for (auto* peer : {&open.pair.offererPeer(), &open.pair.answererPeer()}) {
        const auto states = open.pair.connectionStates(*peer);
        EXPECT_EQ(std::count(states.begin(), states.end(), RtcPeerConnectionState::connected), 1);
        for (const auto state : states) EXPECT_NE(state, RtcPeerConnectionState::closed);
        for (const auto state : states) EXPECT_NE(state, RtcPeerConnectionState::failed);
    }
}

TEST(WebrtcbinRestartablePeerConnection, AConnectionWithMediaLinesRefusesTheRestart) {
    RtcLoopbackPair pair;
    ASSERT_TRUE(pair.start());
    ASSERT_TRUE(pair.offerer().restartIce());  // data only: the next offer comes from a fresh element
    ASSERT_TRUE(pair.answerer().addTransceiver(RtcMediaKind::video, RtcTransceiverDirection::recvOnly));
    EXPECT_FALSE(pair.answerer().restartIce());
    EXPECT_EQ(elements(pair.answerer()), 1);
}

}  // namespace
}  // namespace lumorra::webrtc::rtc
