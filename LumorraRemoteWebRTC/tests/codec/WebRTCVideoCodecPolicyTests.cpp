/*
 * Checks when the host and the controller give up on HEVC, and the counters kept for each codec. A
 * progress watch reports trouble once enough inputs over a long enough time have produced no
 * output; the host and controller policies turn such trouble into a fallback reason. Each policy
 * gives at most one reason, so the tests build a new one for each path. Time is passed in with
 * every tick, which lets the tests place events exactly at the limits.
 */
#include "LumorraRemoteWebRTC/codec/WebRTCControllerVideoCodecPolicy.h"
#include "LumorraRemoteWebRTC/codec/WebRTCHostVideoCodecPolicy.h"
#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecCounters.h"

#include <gtest/gtest.h>

namespace lumorra::webrtc {
namespace {

using protocol::RemoteVideoCodec;
using Reason = protocol::RemoteVideoCodecFallbackReason;
using Verdict = WebRTCCodecProgressWatch::Verdict;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The base of 1000 s leaves room for negative offsets, so a tick can lie before the moment a test
// calls zero.
core::ContinuousPoint at(milliseconds offset) { return core::ContinuousPoint{seconds(1000) + offset}; }

TEST(WebRTCCodecProgressWatch, NeedsBothTheWindowAndTheInputsAndOneOutputResetsIt) {
    // One input a tick: ten ticks span 4.5 s, an eleventh reaches 5 s.
    WebRTCCodecProgressWatch watch(seconds(5), 10);
    // The tenth tick has enough inputs, but only 4.5 s have passed, so the count alone must not
    // give a verdict.
    for (int tick = 0; tick < 10; ++tick) EXPECT_FALSE(watch.consume(1, 0, at(milliseconds(500 * tick))));
    EXPECT_EQ(watch.consume(1, 0, at(seconds(5))), Verdict::noOutput);
    // Not reset by the verdict; a tick without input changes nothing.
    EXPECT_FALSE(watch.consume(0, 0, at(seconds(6))));
    EXPECT_EQ(watch.consume(1, 0, at(seconds(6))), Verdict::noOutput);
    // One output resets it; the window starts again at the next input-only tick.
    EXPECT_FALSE(watch.consume(1, 1, at(seconds(7))));
    // Ten inputs at once meet the count, leaving time as the only open condition. The window
    // starts here at 8 s and not at the output at 7 s: 12.999 s is 4.999 s in, and 13 s completes
    // it. The verdict is now a stall because output has been seen before.
    EXPECT_FALSE(watch.consume(10, 0, at(seconds(8))));
    EXPECT_FALSE(watch.consume(1, 0, at(milliseconds(12999))));
    EXPECT_EQ(watch.consume(1, 0, at(seconds(13))), Verdict::stalled);
}

TEST(WebRTCHostVideoCodecPolicy, InputsOverFiveSecondsWithoutOutput) {
    struct Case {
        int inputs;
        bool producedBefore;
        std::optional<Reason> expected;
    };
    // Nine inputs over the full 5 s are one too few. The other two rows differ only in earlier
    // output, which turns the missing output into a stall.
    for (const auto& c : {Case{10, false, Reason::encoderNoOutput}, Case{9, false, std::nullopt},
                          Case{10, true, Reason::encoderStalled}}) {
        SCOPED_TRACE(c.inputs);
        WebRTCHostVideoCodecPolicy policy(true);
        if (c.producedBefore) {
            EXPECT_FALSE(policy.consume(RemoteVideoCodec::h265, 5, 5, 0, at(milliseconds(-1000))));
        }
        std::optional<Reason> answer;
        // Inputs spread over ticks from 0 to 5 s, one more tick at 5 s carrying the last input.
        for (int i = 0; i < c.inputs; ++i) {
            // Dividing by one less than the input count puts the first input at 0 and the last at
            // exactly 5000 ms. With ten inputs the ninth falls at 4444 ms, so no earlier tick can
            // meet the time limit.
            const auto now = at(milliseconds(5000 * i / (c.inputs - 1)));
            answer = policy.consume(RemoteVideoCodec::h265, 1, 0, 0, now);
            if (i + 1 < c.inputs) {
                EXPECT_FALSE(answer);
            }
        }
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(policy.fallbackReason, c.expected);
        if (c.expected) {
            // Inputs without output continue long after the first answer, yet the reason is not
            // given again.
            EXPECT_FALSE(policy.consume(RemoteVideoCodec::h265, 10, 0, 0, at(seconds(20))));
        }
    }
}

TEST(WebRTCHostVideoCodecPolicy, AnswersOnceAndOnlyWhenStartedWithHEVC) {
    WebRTCHostVideoCodecPolicy negotiatedH264(true);
    // A host that started with HEVC but sees H.264 negotiated answers at once, with no inputs or
    // waiting. That answer also silences later start failures and receiver feedback.
    EXPECT_EQ(negotiatedH264.consume(RemoteVideoCodec::h264, 0, 0, 0, at(seconds(0))), Reason::notNegotiated);
    EXPECT_FALSE(negotiatedH264.consume(RemoteVideoCodec::h264, 0, 0, 0, at(seconds(1))));
    EXPECT_FALSE(negotiatedH264.consume(RemoteVideoCodec::h265, 0, 0, 5, at(seconds(2))));
    EXPECT_FALSE(negotiatedH264.consume(Reason::decoderFailed));

    // A start failure comes before the negotiated codec.
    WebRTCHostVideoCodecPolicy initFailed(true);
    EXPECT_EQ(initFailed.consume(RemoteVideoCodec::h264, 0, 0, 1, at(seconds(0))), Reason::encoderInitFailed);

    // A host that started without HEVC has nothing to fall back from, so start failures, 20 s
    // without output and receiver feedback all leave its reason empty.
    WebRTCHostVideoCodecPolicy h264Host(false);
    EXPECT_FALSE(h264Host.consume(RemoteVideoCodec::h264, 0, 0, 3, at(seconds(0))));
    for (int tick = 0; tick <= 20; ++tick) EXPECT_FALSE(h264Host.consume(std::nullopt, 5, 0, 0, at(seconds(tick))));
    EXPECT_FALSE(h264Host.consume(Reason::encoderStalled));
    EXPECT_FALSE(h264Host.fallbackReason);
}

TEST(WebRTCHostVideoCodecPolicy, ReceiverFeedbackNotNegotiatedBecomesDecoderFailed) {
    WebRTCHostVideoCodecPolicy policy(true);
    EXPECT_FALSE(policy.consume(std::optional<Reason>{}));
    // Only this reason is translated; a decoder stall passes through as it is. Either one uses up
    // the single answer of the policy.
    EXPECT_EQ(policy.consume(Reason::notNegotiated), Reason::decoderFailed);
    EXPECT_FALSE(policy.consume(Reason::decoderStalled));

    WebRTCHostVideoCodecPolicy stalled(true);
    EXPECT_EQ(stalled.consume(Reason::decoderStalled), Reason::decoderStalled);
}

TEST(WebRTCControllerVideoCodecPolicy, ThreeInputsOverFourSeconds) {
    WebRTCControllerVideoCodecPolicy never;
    EXPECT_FALSE(never.consume(RemoteVideoCodec::h265, 1, 0, at(seconds(0))));
    EXPECT_FALSE(never.consume(RemoteVideoCodec::h265, 1, 0, at(seconds(2))));
    // The third input arrives exactly 4 s after the first. A tick with no known codec still counts
    // towards the limit.
    EXPECT_EQ(never.consume(std::nullopt, 1, 0, at(seconds(4))), Reason::decoderFailed);
    EXPECT_FALSE(never.consume(RemoteVideoCodec::h265, 1, 0, at(seconds(9))));

    WebRTCControllerVideoCodecPolicy before;
    EXPECT_FALSE(before.consume(RemoteVideoCodec::h265, 3, 3, at(seconds(0))));
    EXPECT_FALSE(before.consume(RemoteVideoCodec::h265, 2, 0, at(seconds(1))));
    // The inputs at 0 s had outputs and do not count. The window runs from 1 s to 5 s with 2 + 1 =
    // 3 inputs, and the earlier output makes this a stall.
    EXPECT_EQ(before.consume(RemoteVideoCodec::h265, 1, 0, at(seconds(5))), Reason::decoderStalled);

    WebRTCControllerVideoCodecPolicy h264;
    // Far more inputs and time than the limits ask for, but H.264 gives no fallback reason.
    for (int tick = 0; tick <= 10; ++tick) EXPECT_FALSE(h264.consume(RemoteVideoCodec::h264, 3, 0, at(seconds(tick))));
}

TEST(WebRTCVideoCodecCounters, CountsPerCodecAndOnlyFailedStartsOfKnownCodecs) {
    WebRTCVideoCodecCounters counters;
    counters.recordEncoderStart("H265", 0);
    // A failed start of a codec outside the known ones is dropped and not charged to H.264 or
    // H.265.
    counters.recordEncoderStart("VP8", -1);
    // The MIME style name is counted under H.265, and its failure status gives the single failed
    // start in the snapshot.
    counters.recordEncoderStart("video/hevc", -1);
    counters.recordDecoderInput(RemoteVideoCodec::h265, 0);
    // A failed decode is still an input, so the inputs reach 2 while just one failure is counted.
    counters.recordDecoderInput(RemoteVideoCodec::h265, -1);
    counters.recordDecoderOutput(RemoteVideoCodec::h265);
    EXPECT_EQ(counters.snapshot(RemoteVideoCodec::h265), (WebRTCVideoCodecCounters::Snapshot{1, 2, 1, 1}));
    EXPECT_EQ(counters.snapshot(RemoteVideoCodec::h264), WebRTCVideoCodecCounters::Snapshot{});
}

}  // namespace
}  // namespace lumorra::webrtc
