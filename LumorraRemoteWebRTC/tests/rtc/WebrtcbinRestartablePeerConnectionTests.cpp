#include "LumorraRemoteWebRTC/testing/rtc/RtcLoopbackPair.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportConnectTimeout.h"
#include "rtc/RtcSdpSections.h"
#include "rtc/WebrtcbinRestartablePeerConnection.h"
#include "tests/support/FrameFeeder.h"
#include "tests/support/IceFailure.h"
#include "tests/support/OutboundGate.h"
#include "tests/support/SctpIntakeHold.h"
#include "tests/support/SdpLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace lumorra::webrtc::rtc {
namespace {

using testing::FrameCounter;
using testing::FrameFeeder;
using testing::RtcChannelRecorder;
using lumorra::webrtc::testing::sdpLine;
using testing::RtcLoopbackPair;
using Timing = RtcLoopbackPair::CandidateTiming;
using Bytes = std::vector<std::uint8_t>;

Bytes message(const std::string& phase, int index, std::size_t padding = 0) {
    std::string text = phase + "-" + std::to_string(index);
    text.resize(text.size() + padding, '.');
    return {text.begin(), text.end()};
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

    // Made as the pair is (by default, factory options, or a manual clock of its own).
    template <class... Made>
    explicit RestartPair(Made&&... made) : pair(std::forward<Made>(made)...) {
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

// The offerer's restart offer, made and applied there only; empty (with the failure recorded) otherwise.
std::optional<RtcSessionDescription> restartOffer(RtcLoopbackPair& pair) {
    if (!pair.offerer().restartIce()) return std::nullopt;
    // Named, not bound: the lambdas below use them, and clang 14 cannot capture a structured binding.
    auto described = RtcLoopbackPair::awaitDescription(
        [&](RtcDescriptionCompletion done) { pair.offerer().createOffer(std::move(done)); });
    auto& offer = described.first;
    EXPECT_TRUE(offer) << described.second.value_or("");
    if (!offer) return std::nullopt;
    const auto applied =
        RtcLoopbackPair::await([&](RtcCompletion done) { pair.offerer().setLocalDescription(*offer, done); });
    EXPECT_EQ(applied, std::nullopt);
    if (applied) return std::nullopt;
    return offer;
}

TEST(WebrtcbinRestartablePeerConnection, ARestartOnBothElementsCarriesTheChannelsOnInOrderWithoutAClose) {
    RestartPair open;
    ASSERT_TRUE(open.remoteControl);
    constexpr int kBefore = 20, kBurst = 200, kDuring = 50, kAfter = 20;
    for (int i = 0; i < kBefore; ++i) ASSERT_TRUE(open.control->sendData(message("before", i)));
    ASSERT_TRUE(open.remoteControl->sendData(message("back", 0)));
    ASSERT_TRUE(open.peerControl->waitForMessages(kBefore));
    ASSERT_TRUE(open.hostControl->waitForMessages(1));
    const std::string firstOffer = open.pair.offerSdp();

    // A burst left on the association as the restart begins: the association stays, so all of it arrives.
    for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(open.control->sendData(message("burst", i, 4096)));
    ASSERT_TRUE(open.pair.offerer().restartIce());
    const auto during = [&](std::string answer) {
        // Both ends have the restart's descriptions of their own, and the offerer has not yet the answer.
        for (int i = 0; i < kDuring; ++i) EXPECT_TRUE(open.control->sendData(message("during", i)));
        EXPECT_TRUE(open.remoteControl->sendData(message("back", 1)));
        EXPECT_EQ(open.control->readyState(), RtcDataChannelState::open);
        EXPECT_EQ(open.remoteControl->readyState(), RtcDataChannelState::open);
        return answer;
    };
    ASSERT_EQ(open.pair.negotiate(Timing::afterDescriptions, during), std::nullopt);
    // Restarted on the same elements: fresh credentials, the element kept.
    EXPECT_EQ(elements(open.pair.offerer()), 1);
    EXPECT_EQ(elements(open.pair.answerer()), 1);
    const std::string secondOffer = open.pair.offerSdp();
    EXPECT_NE(sdpLine(secondOffer, "a=ice-ufrag:"), sdpLine(firstOffer, "a=ice-ufrag:"));
    EXPECT_NE(sdpLine(secondOffer, "a=ice-pwd:"), sdpLine(firstOffer, "a=ice-pwd:"));
    EXPECT_NE(sdpLine(secondOffer, "a=ice-ufrag:"), "");

    ASSERT_TRUE(open.hostControl->waitForMessages(2));
    for (int i = 0; i < kAfter; ++i) ASSERT_TRUE(open.control->sendData(message("after", i)));
    ASSERT_TRUE(open.peerControl->waitForMessages(kBefore + kDuring + kAfter));
    const auto last = message("after", kAfter - 1);

    // Arrivals: every message before, the whole burst, then everything sent during and after, in order.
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
    EXPECT_EQ(burst, kBurst);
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
        // Once at the start, once more when the restart connected.
        EXPECT_TRUE(lumorra::testing::eventually([&] {
            const auto states = open.pair.connectionStates(*peer);
            return std::count(states.begin(), states.end(), RtcPeerConnectionState::connected) == 2;
        }));
        const auto states = open.pair.connectionStates(*peer);
        for (const auto state : states) EXPECT_NE(state, RtcPeerConnectionState::closed);
        for (const auto state : states) EXPECT_NE(state, RtcPeerConnectionState::failed);
    }
}

// Messages queued on a reliable channel while the restart runs, from the restart's start to its answer,
// arrive once each and in order.
TEST(WebrtcbinRestartablePeerConnection, AThousandMessagesQueuedDuringARestartArriveOnceAndInOrder) {
    RestartPair open;
    ASSERT_TRUE(open.remoteControl);
    constexpr int kQueued = 1000;
    int sent = 0;
    const auto queue = [&](int count) {
        for (int i = 0; i < count; ++i, ++sent) EXPECT_TRUE(open.control->sendData(message("queued", sent, 1024)));
    };
    ASSERT_TRUE(open.pair.offerer().restartIce());
    queue(kQueued / 2);
    const auto during = [&](std::string answer) {
        queue(kQueued - sent);
        return answer;
    };
    ASSERT_EQ(open.pair.negotiate(Timing::afterDescriptions, during), std::nullopt);
    ASSERT_EQ(sent, kQueued);
    ASSERT_TRUE(open.peerControl->waitForMessages(kQueued));
    ASSERT_TRUE(open.control->sendData(message("after", 0)));
    ASSERT_TRUE(open.peerControl->waitForMessages(kQueued + 1));
    const auto got = texts(*open.peerControl);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kQueued + 1));
    for (int i = 0; i < kQueued; ++i) ASSERT_EQ(Bytes(got[i].begin(), got[i].end()), message("queued", i, 1024)) << i;
    EXPECT_EQ(got.back(), "after-0");
    EXPECT_EQ(open.hostControl->states(), std::vector<RtcDataChannelState>{RtcDataChannelState::open});
}

TEST(WebrtcbinRestartablePeerConnection, ARestartThatNeverConnectsIsReportedAtItsDeadlineAndTheOldPathCarriesOn) {
    RestartPair open(RtcLoopbackPair::OwnManualClock{});
    ASSERT_TRUE(open.remoteControl);
    auto& pair = open.pair;
    auto& clock = pair.clock();
    const auto& [hostControl, peerControl, control, remoteControl] =
        std::tie(open.hostControl, open.peerControl, open.control, open.remoteControl);

    // The restart's offer is made and applied here, but never reaches the other side.
    const auto offer = restartOffer(pair);
    ASSERT_TRUE(offer);
    EXPECT_EQ(elements(pair.offerer()), 1);
    ASSERT_TRUE(control->sendData(message("during", 0)));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return clock.pendingWaits() > 0; }));
    EXPECT_TRUE(pair.errors(pair.offererPeer()).empty());

    clock.advance(protocol::RemoteTransportConnectTimeout::directSeconds);
    ASSERT_TRUE(lumorra::testing::eventually([&] { return !pair.errors(pair.offererPeer()).empty(); }));
    EXPECT_EQ(pair.errors(pair.offererPeer()), std::vector<std::string>{"the ICE restart did not connect in time"});
    EXPECT_EQ(pair.offerer().connectionState(), RtcPeerConnectionState::connected);

    // The old path carries on both ways: what was held first, in order, and the channel never left "open".
    ASSERT_TRUE(control->sendData(message("after", 0)));
    ASSERT_TRUE(peerControl->waitForMessages(2));
    EXPECT_EQ(texts(*peerControl), (std::vector<std::string>{"during-0", "after-0"}));
    ASSERT_TRUE(remoteControl->sendData(message("back", 0)));
    ASSERT_TRUE(hostControl->waitForMessages(1));
    EXPECT_EQ(texts(*hostControl), std::vector<std::string>{"back-0"});
    EXPECT_EQ(hostControl->states(), std::vector<RtcDataChannelState>{RtcDataChannelState::open});
}

// An offer with fresh credentials from another session is a fresh element's: it is answered from a fresh
// element too, which here never connects (the offerer restarted on its own element), so the swap is rolled
// back at its deadline and the old elements carry on.
TEST(WebrtcbinRestartablePeerConnection, AnOfferFromAnotherSessionIsAnsweredFromAFreshElementRolledBackAtItsDeadline) {
    RestartPair open(RtcLoopbackPair::OwnManualClock{});
    ASSERT_TRUE(open.remoteControl);
    auto& pair = open.pair;
    const auto offer = restartOffer(pair);
    ASSERT_TRUE(offer);
    std::string sdp = offer->sdp;
    const std::string session = sdpSessionId(sdp);
    ASSERT_FALSE(session.empty());
    sdp.replace(sdp.find(session), session.size(), session == "1" ? "2" : "1");
    ASSERT_EQ(RtcLoopbackPair::await([&](RtcCompletion done) {
                  pair.answerer().setRemoteDescription({RtcSdpType::offer, sdp}, done);
              }),
              std::nullopt);
    EXPECT_EQ(elements(pair.answerer()), 2);
    auto described = RtcLoopbackPair::awaitDescription(
        [&](RtcDescriptionCompletion done) { pair.answerer().createAnswer(std::move(done)); });
    auto& answer = described.first;
    ASSERT_TRUE(answer) << described.second.value_or("");
    ASSERT_EQ(RtcLoopbackPair::await([&](RtcCompletion done) { pair.answerer().setLocalDescription(*answer, done); }),
              std::nullopt);
    ASSERT_TRUE(open.remoteControl->sendData(message("during", 0)));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return pair.clock().pendingWaits() > 1; }));

    pair.clock().advance(protocol::RemoteTransportConnectTimeout::directSeconds);
    for (auto* peer : {&pair.offererPeer(), &pair.answererPeer()}) {
        ASSERT_TRUE(lumorra::testing::eventually([&] { return !pair.errors(*peer).empty(); }));
        EXPECT_EQ(pair.errors(*peer), std::vector<std::string>{"the ICE restart did not connect in time"});
    }
    EXPECT_EQ(pair.answerer().connectionState(), RtcPeerConnectionState::connected);
    // What the answerer held during the swap goes out first on its old element, then the rest, both ways.
    ASSERT_TRUE(open.remoteControl->sendData(message("after", 0)));
    ASSERT_TRUE(open.hostControl->waitForMessages(2));
    EXPECT_EQ(texts(*open.hostControl), (std::vector<std::string>{"during-0", "after-0"}));
    ASSERT_TRUE(open.control->sendData(message("back", 0)));
    ASSERT_TRUE(open.peerControl->waitForMessages(1));
    EXPECT_EQ(texts(*open.peerControl), std::vector<std::string>{"back-0"});
}

bool failed(const RtcPeerConnection& connection) {
    return connection.connectionState() == RtcPeerConnectionState::failed ||
           connection.iceConnectionState() == RtcIceConnectionState::failed;
}

// Once ICE failed on a side, the restart starts that side's agent over on the same element: the secure
// transport and the association stay, so what each channel had taken while the path was dead (held by
// SCTP or still in the element's queue) arrives once and in order, both ways.
TEST(WebrtcbinRestartablePeerConnection, ARestartAfterAFailedIcePathKeepsTheAssociationAndLosesNothing) {
    enum class Fails { offerer, answerer, both };
    for (const Fails fails : {Fails::offerer, Fails::answerer, Fails::both}) {
        SCOPED_TRACE(static_cast<int>(fails));
        RestartPair open;
        ASSERT_TRUE(open.remoteControl);
        auto& pair = open.pair;
        std::vector<RtcPeerConnection*> failing;
        if (fails != Fails::answerer) failing.push_back(&pair.offerer());
        if (fails != Fails::offerer) failing.push_back(&pair.answerer());
        webrtc::testing::OutboundGate offererGate, answererGate;
        ASSERT_TRUE(offererGate.install(pair.offerer()));
        ASSERT_TRUE(answererGate.install(pair.answerer()));
        constexpr int kBurst = 300, kAfter = 5;

        // The path dies: nothing leaves either side, and each sends more than SCTP takes in.
        offererGate.close();
        answererGate.close();
        for (int i = 0; i < kBurst; ++i) {
            ASSERT_TRUE(open.control->sendData(message("burst", i, 4096)));
            ASSERT_TRUE(open.remoteControl->sendData(message("back", i, 4096)));
        }
        for (auto* side : failing) ASSERT_TRUE(webrtc::testing::failIce(*side));
        for (auto* side : failing) ASSERT_TRUE(lumorra::testing::eventually([&] { return failed(*side); }));
        offererGate.open();
        answererGate.open();

        ASSERT_TRUE(pair.offerer().restartIce());
        ASSERT_EQ(pair.negotiate(), std::nullopt);
        EXPECT_EQ(elements(pair.offerer()), 1);
        EXPECT_EQ(elements(pair.answerer()), 1);
        for (auto* peer : {&pair.offererPeer(), &pair.answererPeer()})
            ASSERT_TRUE(pair.waitForConnectionState(*peer, RtcPeerConnectionState::connected));
        for (int i = 0; i < kAfter; ++i) {
            ASSERT_TRUE(open.control->sendData(message("after", i)));
            ASSERT_TRUE(open.remoteControl->sendData(message("after", i)));
        }
        ASSERT_TRUE(open.peerControl->waitForMessages(kBurst + kAfter));
        ASSERT_TRUE(open.hostControl->waitForMessages(kBurst + kAfter));
        const auto there = texts(*open.peerControl);
        const auto back = texts(*open.hostControl);
        ASSERT_EQ(there.size(), static_cast<std::size_t>(kBurst + kAfter));
        ASSERT_EQ(back.size(), static_cast<std::size_t>(kBurst + kAfter));
        for (int i = 0; i < kBurst; ++i) {
            ASSERT_EQ(Bytes(there[i].begin(), there[i].end()), message("burst", i, 4096)) << i;
            ASSERT_EQ(Bytes(back[i].begin(), back[i].end()), message("back", i, 4096)) << i;
        }
        for (int i = 0; i < kAfter; ++i) {
            EXPECT_EQ(there[kBurst + i], "after-" + std::to_string(i));
            EXPECT_EQ(back[kBurst + i], "after-" + std::to_string(i));
        }
        EXPECT_EQ(open.hostControl->states(), std::vector<RtcDataChannelState>{RtcDataChannelState::open});
        EXPECT_EQ(open.motion->readyState(), RtcDataChannelState::open);
    }
}

// An agent started over that does not connect in time is reported like any restart that did not; the
// element is then given up, and the next restart is made on a fresh one.
TEST(WebrtcbinRestartablePeerConnection, AFailedPathWhoseRestartDoesNotConnectIsReplacedAtTheNextRestart) {
    RestartPair open(RtcLoopbackPair::OwnManualClock{});
    ASSERT_TRUE(open.remoteControl);
    auto& pair = open.pair;
    ASSERT_TRUE(webrtc::testing::failIce(pair.offerer()));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return failed(pair.offerer()); }));

    // The restart's offer never reaches the other side.
    ASSERT_TRUE(restartOffer(pair));
    EXPECT_EQ(elements(pair.offerer()), 1);
    ASSERT_TRUE(lumorra::testing::eventually([&] { return pair.clock().pendingWaits() > 0; }));
    pair.clock().advance(protocol::RemoteTransportConnectTimeout::directSeconds);
    ASSERT_TRUE(lumorra::testing::eventually([&] { return !pair.errors(pair.offererPeer()).empty(); }));
    EXPECT_EQ(pair.errors(pair.offererPeer()), std::vector<std::string>{"the ICE restart did not connect in time"});

    ASSERT_TRUE(restartOffer(pair));
    EXPECT_EQ(elements(pair.offerer()), 2);
}

// A path that did not come back is replaced by fresh elements on both sides: what a reliable channel still
// had queued on the old element (its SCTP had not taken it yet) goes out first on the new one, once and in
// order; a channel that may lose messages drops its queue and counts it. What the old SCTP had taken goes
// with the old association: carried again, it would come twice where the old path still delivered it.
TEST(WebrtcbinRestartablePeerConnection, ASwapCarriesWhatTheOldElementStillHadQueuedInOrder) {
    RestartPair open(RtcLoopbackPair::OwnManualClock{});
    ASSERT_TRUE(open.remoteControl);
    auto& pair = open.pair;
    auto& connection = dynamic_cast<WebrtcbinRestartablePeerConnection&>(pair.offerer());
    webrtc::testing::OutboundGate gate;
    ASSERT_TRUE(gate.install(pair.offerer()));
    ASSERT_TRUE(webrtc::testing::failIce(pair.offerer()));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return failed(pair.offerer()); }));
    ASSERT_TRUE(restartOffer(pair));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return pair.clock().pendingWaits() > 0; }));
    pair.clock().advance(protocol::RemoteTransportConnectTimeout::directSeconds);
    ASSERT_TRUE(lumorra::testing::eventually([&] { return !pair.errors(pair.offererPeer()).empty(); }));

    // Sent on the dead path. SCTP takes from the element's queue at its own pace: the first few (far less
    // than its buffer holds) are left to it until it took them all, then the hold stops it, so that the
    // burst stays queued whole but for the one message the queue may already have handed on.
    gate.close();
    constexpr int kTaken = 8, kBurst = 300;
    for (int i = 0; i < kTaken; ++i) ASSERT_TRUE(open.control->sendData(message("taken", i, 4096)));
    ASSERT_TRUE(lumorra::testing::eventually([&] { return open.control->bufferedAmount() == 0; }));
    webrtc::testing::SctpIntakeHold hold;
    ASSERT_TRUE(hold.hold(pair.offerer()));
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_TRUE(open.control->sendData(message("burst", i, 4096)));
        ASSERT_TRUE(open.motion->sendData(message("motion", i, 4096)));
    }
    std::uint64_t burstBytes = 0;
    for (int i = 1; i < kBurst; ++i) burstBytes += message("burst", i, 4096).size();
    ASSERT_GE(open.control->bufferedAmount(), burstBytes) << "SCTP took more than the hold let through";

    ASSERT_TRUE(pair.offerer().restartIce());
    ASSERT_EQ(pair.negotiate(), std::nullopt);
    EXPECT_EQ(elements(pair.offerer()), 2);
    EXPECT_EQ(elements(pair.answerer()), 2);
    ASSERT_TRUE(open.control->sendData(message("after", 0)));
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        const auto got = texts(*open.peerControl);
        return !got.empty() && got.back() == "after-0";
    }));

    // The burst arrives whole (but the message handed on as the hold began) and in order, nothing twice,
    // and nothing SCTP had taken.
    const auto got = texts(*open.peerControl);
    std::vector<int> burst;
    for (const auto& text : got)
        if (text.starts_with("burst-")) burst.push_back(std::stoi(text.substr(6)));
    ASSERT_GE(burst.size(), static_cast<std::size_t>(kBurst - 1));
    EXPECT_EQ(burst.back(), kBurst - 1);
    for (std::size_t i = 1; i < burst.size(); ++i) ASSERT_EQ(burst[i], burst[i - 1] + 1);
    EXPECT_EQ(got.size(), burst.size() + 1);
    EXPECT_GE(connection.messagesDroppedAtSwaps(), static_cast<std::uint64_t>(kBurst - 1));
    for (const auto& text : texts(*open.peerMotion)) EXPECT_FALSE(text.starts_with("motion-")) << text;
    EXPECT_EQ(open.hostControl->states(), std::vector<RtcDataChannelState>{RtcDataChannelState::open});
}

struct EncoderCount final : RtcVideoEncoderObserver {
    std::atomic<std::uint64_t> inputs{0};
    void onEncoderInput(std::int64_t, int, int) override { ++inputs; }
};

bool sameObjects(const std::vector<std::shared_ptr<RtcRtpTransceiver>>& a,
                 const std::vector<std::shared_ptr<RtcRtpTransceiver>>& b) {
    return a.size() == b.size() && std::is_permutation(a.begin(), a.end(), b.begin());
}

TEST(WebrtcbinRestartablePeerConnection, ARestartKeepsTheMediaLinesAndTheirObjectsCarryingPictures) {
    RtcLoopbackPair pair;
    ASSERT_TRUE(pair.start());
    auto source = pair.factory().createVideoSource();
    auto video = pair.offerer().addTransceiver(pair.factory().createVideoTrack(source, "screen"),
                                               RtcTransceiverDirection::sendOnly);
    ASSERT_TRUE(video);
    auto watch = std::make_shared<EncoderCount>();
    video->sender()->setEncoderObserver(watch);
    auto parameters = video->sender()->parameters();
    parameters.encodings.front().maxBitrateBps = 700'000;
    ASSERT_TRUE(video->sender()->setParameters(parameters));
    ASSERT_EQ(pair.factory().audioDeviceModule()->setManualRenderingMode(true), 0);
    ASSERT_TRUE(pair.offerer().addTransceiver(pair.factory().createAudioTrack("system-audio"),
                                              RtcTransceiverDirection::sendOnly));
    // The answering side adds its receive line before the offer, as a controller does.
    ASSERT_TRUE(pair.answerer().addTransceiver(RtcMediaKind::video, RtcTransceiverDirection::recvOnly));
    auto control = pair.offerer().createDataChannel("control", {true, -1}, {});
    FrameFeeder feeder(*source, 640, 360);
    feeder.start();
    ASSERT_EQ(pair.negotiate(), std::nullopt);
    auto remote = pair.waitForTrack(pair.answererPeer(), RtcMediaKind::video);
    ASSERT_TRUE(remote);
    const auto remoteTrack = remote->receiver()->track();
    auto frames = std::make_shared<FrameCounter>();
    auto once = std::make_shared<FrameCounter>();
    ASSERT_TRUE(remoteTrack->addVideoRenderer(frames));
    ASSERT_TRUE(remoteTrack->addVideoRenderer(frames));  // kept once, as when a description is applied again
    ASSERT_TRUE(remoteTrack->addVideoRenderer(once));
    // Each picture reaches `frames` and then `once`: read in that order, `frames` is at most one ahead.
    const auto seenOnce = [&] {
        const std::uint64_t twice = frames->frames;
        return twice <= once->frames + 1;
    };
    ASSERT_TRUE(lumorra::testing::eventually([&] { return frames->frames >= 10; }));
    EXPECT_TRUE(seenOnce());
    const auto offererLines = pair.offerer().transceivers();
    const auto answererLines = pair.answerer().transceivers();
    const std::string firstOffer = pair.offerSdp();

    frames->longestGapUs = 0;
    ASSERT_TRUE(pair.offerer().restartIce());
    // While the answer and the candidates are held back, the path goes on carrying the pictures.
    const auto whileHeld = [&](std::string answer) {
        const std::uint64_t before = frames->frames;
        EXPECT_TRUE(lumorra::testing::eventually([&] { return frames->frames >= before + 15; }))
            << "no pictures while the fresh elements wait";
        return answer;
    };
    ASSERT_EQ(pair.negotiate(Timing::afterDescriptions, whileHeld), std::nullopt);
    EXPECT_EQ(elements(pair.offerer()), 1);
    EXPECT_EQ(elements(pair.answerer()), 1);
    const std::string secondOffer = pair.offerSdp();
    EXPECT_NE(sdpLine(secondOffer, "a=ice-ufrag:"), sdpLine(firstOffer, "a=ice-ufrag:"));
    for (const char* section : {"m=video", "m=audio", "m=application"}) EXPECT_NE(secondOffer.find(section), std::string::npos);

    // Each side hears `connected` again, and the pictures go on reaching the same renderer through the same
    // track.
    for (auto* peer : {&pair.offererPeer(), &pair.answererPeer()}) {
        ASSERT_TRUE(lumorra::testing::eventually([&] {
            const auto states = pair.connectionStates(*peer);
            return std::count(states.begin(), states.end(), RtcPeerConnectionState::connected) == 2;
        }));
    }
    const std::uint64_t seen = frames->frames;
    const std::uint64_t encoded = watch->inputs;
    ASSERT_TRUE(lumorra::testing::eventually([&] { return frames->frames >= seen + 30; }));
    ::testing::Test::RecordProperty("longestPictureGapMs", static_cast<int>(frames->longestGapUs / 1000));
    EXPECT_TRUE(seenOnce());
    EXPECT_GT(watch->inputs, encoded);
    EXPECT_EQ(remote->receiver()->track(), remoteTrack);
    EXPECT_TRUE(sameObjects(pair.offerer().transceivers(), offererLines));
    EXPECT_TRUE(sameObjects(pair.answerer().transceivers(), answererLines));
    EXPECT_EQ(video->sender()->parameters().encodings.front().maxBitrateBps, 700'000);
    EXPECT_EQ(video->sender()->codecName(), "H264");
    EXPECT_EQ(video->direction(), RtcTransceiverDirection::sendOnly);
    EXPECT_TRUE(video->mid().has_value());
    EXPECT_EQ(control->readyState(), RtcDataChannelState::open);
    EXPECT_TRUE(pair.errors(pair.offererPeer()).empty());
    EXPECT_TRUE(pair.errors(pair.answererPeer()).empty());
}

}  // namespace
}  // namespace lumorra::webrtc::rtc
