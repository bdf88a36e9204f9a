/*
 * Feeds hand-built samples with invented clock times into the receiver resource policy and checks
 * the judgement, report and sequence number that come back. What one tick yields depends on the
 * ticks before it, so table rows run in order, and each case starts with a fresh policy. Samples
 * go in through consume, which updates the decode and playout judgements and may return a report;
 * setQuality and makeReport can return one too and draw on the same sequence.
 */
#include "LumorraRemoteWebRTC/adaptation/WebRTCReceiverResourcePolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

using namespace std::chrono_literals;
using Policy = WebRTCReceiverResourcePolicy;
using Pressure = protocol::RemoteVideoResourcePressure;
using protocol::RemoteVideoCodecFallbackReason;
using protocol::RemoteVideoQualityPreset;

core::ContinuousPoint at(std::chrono::milliseconds ms) { return core::ContinuousPoint(ms); }

// A decode tick of `frames` frames at `averageMs` each in a 1-second interval.
Policy::Sample decodeTick(std::chrono::milliseconds now, double averageMs, std::int64_t frames = 60) {
    return {.averageDecodeTimeMs = averageMs, .decodedFrames = frames, .intervalSeconds = 1.0, .now = at(now)};
}

// Leaves out the decode time, so such a tick feeds the playout judgement alone. The frames and the
// interval are there because a jitter value is not counted without them.
Policy::Sample jitterTick(std::chrono::milliseconds now, double jitterMs) {
    return {.decodedFrames = 30, .intervalSeconds = 1.0, .averageJitterBufferDelayMs = jitterMs, .now = at(now)};
}

// A load of 0.65 counts as loaded, 0.35 as light and 0.5 as neither. Three loaded ticks in a row
// give limited and five light ones release it to normal; until a streak is complete the earlier
// judgement stands.
TEST(WebRTCReceiverResourcePolicyTest, DecodeLoadJudgement) {
    constexpr Pressure u = Pressure::unknown, n = Pressure::normal, l = Pressure::limited;
    // 12 ms × 60 frames = load 0.72, 5 ms × 60 = 0.3, 13 ms × 50 = 0.65, 7 ms × 50 = 0.35, 10 ms × 50 = 0.5.
    struct Tick {
        double averageMs;
        std::int64_t frames;
        Pressure pressure;
    };
    struct Case {
        const char* name;
        std::vector<Tick> ticks;
    };
    // In the second case tick 2 has load 0.5 and wipes the streak of ticks 0 and 1, so limited
    // appears only at tick 5. Without that restart tick 3 would already be the third loaded one.
    const Case cases[] = {
        {"three loaded ticks limit, five light ones release",
         {{12, 60, u}, {12, 60, u}, {12, 60, l}, {12, 60, l}, {5, 60, l}, {5, 60, l}, {5, 60, l}, {5, 60, l}, {5, 60, n}}},
        {"a middle tick restarts the loaded count", {{12, 60, u}, {12, 60, u}, {10, 50, u}, {12, 60, u}, {12, 60, u}, {12, 60, l}}},
        {"a middle tick restarts the light count",
         {{12, 60, u}, {12, 60, u}, {12, 60, l}, {5, 60, l}, {5, 60, l}, {5, 60, l}, {5, 60, l}, {10, 50, l},
          {5, 60, l}, {5, 60, l}, {5, 60, l}, {5, 60, l}, {5, 60, n}}},
        {"a light tick restarts the loaded count", {{12, 60, u}, {12, 60, u}, {5, 60, u}, {12, 60, u}, {12, 60, u}, {12, 60, l}}},
        {"thresholds are inclusive", {{13, 50, u}, {13, 50, u}, {13, 50, l}, {7, 50, l}, {7, 50, l}, {7, 50, l}, {7, 50, l}, {7, 50, n}}},
    };
    for (const Case& c : cases) {
        Policy policy;
        std::chrono::milliseconds now = 1s;
        int index = 0;
        for (const Tick& tick : c.ticks) {
            policy.consume(decodeTick(now, tick.averageMs, tick.frames));
            EXPECT_EQ(policy.pressure(), tick.pressure) << c.name << " tick " << index;
            now += 1s;
            ++index;
        }
    }
}

// Two kinds of missing data are told apart. Zero decoded frames is a pause and keeps the judgement
// until more than 15 s have passed since the last measured tick, while an absent, negative or NaN
// value or an unusable interval clears it at once.
TEST(WebRTCReceiverResourcePolicyTest, DecodeJudgementWithoutUsableData) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Policy::Sample sample;  // after limited by ticks at 1 s, 2 s, 3 s
        Pressure pressure;
    };
    // The last measured tick is at 3 s, so 18 s is exactly 15 s later and 18001 ms just beyond.
    // The rows at 4 s are well inside that span, so their unknown comes from the sample itself.
    const Case cases[] = {
        {"10 s pause with 0 frames keeps", {.decodedFrames = 0, .intervalSeconds = 1.0, .now = at(13s)}, Pressure::limited},
        {"exactly 15 s keeps", {.decodedFrames = 0, .intervalSeconds = 1.0, .now = at(18s)}, Pressure::limited},
        {"over 15 s forgets", {.decodedFrames = 0, .intervalSeconds = 1.0, .now = at(18001ms)}, Pressure::unknown},
        {"frames absent", {.averageDecodeTimeMs = 12.0, .intervalSeconds = 1.0, .now = at(4s)}, Pressure::unknown},
        {"decode time absent", {.decodedFrames = 60, .intervalSeconds = 1.0, .now = at(4s)}, Pressure::unknown},
        {"decode time NaN", {.averageDecodeTimeMs = nan, .decodedFrames = 60, .intervalSeconds = 1.0, .now = at(4s)}, Pressure::unknown},
        {"decode time negative", {.averageDecodeTimeMs = -1.0, .decodedFrames = 60, .intervalSeconds = 1.0, .now = at(4s)},
         Pressure::unknown},
        {"interval absent", {.averageDecodeTimeMs = 12.0, .decodedFrames = 60, .now = at(4s)}, Pressure::unknown},
        {"interval over 10 s", {.averageDecodeTimeMs = 12.0, .decodedFrames = 60, .intervalSeconds = 12.0, .now = at(4s)},
         Pressure::unknown},
        {"interval zero", {.averageDecodeTimeMs = 12.0, .decodedFrames = 60, .intervalSeconds = 0.0, .now = at(4s)},
         Pressure::unknown},
    };
    for (const Case& c : cases) {
        Policy policy;
        for (auto s : {1s, 2s, 3s}) policy.consume(decodeTick(s, 12));
        ASSERT_EQ(policy.pressure(), Pressure::limited) << c.name;
        policy.consume(c.sample);
        EXPECT_EQ(policy.pressure(), c.pressure) << c.name;
        // The streak has to go too: a leftover count would let fewer than three new loaded ticks
        // reach limited.
        if (c.pressure == Pressure::unknown) {
            EXPECT_EQ(policy.pressuredSamples(), 0) << c.name;
        }
    }

    // Evidence older than 15 s restarts the counts of a new measurement.
    Policy policy;
    for (auto s : {1s, 2s}) policy.consume(decodeTick(s, 12));
    // This tick comes 18 s after the last one, so the count starts again at 1. Had the old count
    // of 2 been kept, it would be the third loaded tick and read limited.
    policy.consume(decodeTick(20s, 12));
    EXPECT_EQ(policy.pressuredSamples(), 1);
    EXPECT_EQ(policy.pressure(), Pressure::unknown);
}

// Two high ticks in a row limit and five low ones release. In these rows 250 ms and more acts as
// high, 120 ms and less as low, and 200 ms as neither, which breaks a streak without changing the
// judgement.
TEST(WebRTCReceiverResourcePolicyTest, PlayoutJudgement) {
    constexpr Pressure u = Pressure::unknown, n = Pressure::normal, l = Pressure::limited;
    struct Tick {
        double jitterMs;
        Pressure pressure;
    };
    struct Case {
        const char* name;
        std::vector<Tick> ticks;
    };
    const Case cases[] = {
        {"two high ticks limit", {{260, u}, {260, l}, {260, l}}},
        {"a middle tick resets", {{260, u}, {200, u}, {260, u}, {260, l}}},
        {"five low ticks release", {{250, u}, {250, l}, {120, l}, {120, l}, {120, l}, {120, l}, {120, n}}},
        {"a high tick restarts the low count", {{100, u}, {100, u}, {100, u}, {100, u}, {300, u}, {100, u}, {100, u}, {100, u}, {100, u}, {100, n}}},
    };
    for (const Case& c : cases) {
        Policy policy;
        std::chrono::milliseconds now = 1s;
        int index = 0;
        for (const Tick& tick : c.ticks) {
            policy.consume(jitterTick(now, tick.jitterMs));
            EXPECT_EQ(policy.playoutPressure(), tick.pressure) << c.name << " tick " << index;
            now += 1s;
            ++index;
        }
    }

    // Jitter needs decoded frames and a usable interval; more than 15 s without it forgets the judgement.
    Policy policy;
    policy.consume(jitterTick(1s, 260));
    policy.consume(jitterTick(2s, 260));
    // The last counted jitter reading is at 2 s. The ticks at 10 s and 17 s both carry 260 ms but
    // do not renew it, so at 17 s it is exactly 15 s old and still holds, and at 17001 ms it is
    // dropped. If either had counted, the final check would read limited.
    Policy::Sample noFrames = jitterTick(10s, 260);
    noFrames.decodedFrames = 0;
    policy.consume(noFrames);
    EXPECT_EQ(policy.playoutPressure(), Pressure::limited);
    Policy::Sample longInterval = jitterTick(17s, 260);
    longInterval.intervalSeconds = 11.0;
    policy.consume(longInterval);
    EXPECT_EQ(policy.playoutPressure(), Pressure::limited);
    policy.consume({.now = at(17001ms)});
    EXPECT_EQ(policy.playoutPressure(), Pressure::unknown);
}

// These samples carry no decode or jitter data, so both pressures stay unknown and only the
// thermal flag, the refresh flag and the fallback vary. Unchanged content waits 5 s after the last
// report, changed content 1 s, and a refresh does not wait.
TEST(WebRTCReceiverResourcePolicyTest, ReportTiming) {
    struct Step {
        std::chrono::milliseconds now;
        bool thermal;
        bool refresh;
        std::optional<RemoteVideoCodecFallbackReason> fallback;
        std::optional<std::uint64_t> sequence;  // of the report, none for no report
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const auto failed = RemoteVideoCodecFallbackReason::decoderFailed;
    // Waits run from the last report sent. After one at 1 s, 5999 ms is 4999 ms later and gives
    // nothing, while 6 s gives sequence 2. Ticks without a report use up no number.
    const Case cases[] = {
        {"the first tick reports", {{1s, false, false, {}, 1}}},
        {"unchanged every 5 s", {{1s, false, false, {}, 1}, {2s, false, false, {}, {}}, {5999ms, false, false, {}, {}}, {6s, false, false, {}, 2}}},
        {"a refresh at once", {{1s, false, false, {}, 1}, {1100ms, false, true, {}, 2}, {1200ms, false, true, {}, 3}}},
        {"thermal change after 1 s", {{1s, false, false, {}, 1}, {1999ms, true, false, {}, {}}, {2s, true, false, {}, 2}, {3s, true, false, {}, {}}}},
        {"fallback set after 1 s", {{1s, false, false, {}, 1}, {1500ms, false, false, failed, {}}, {2s, false, false, failed, 2}}},
        {"fallback cleared after 1 s", {{1s, false, false, failed, 1}, {2s, false, false, {}, 2}}},
        {"other fallback after 1 s",
         {{1s, false, false, failed, 1}, {2s, false, false, RemoteVideoCodecFallbackReason::notNegotiated, 2}}},
    };
    for (const Case& c : cases) {
        Policy policy;
        int index = 0;
        for (const Step& step : c.steps) {
            const auto report = policy.consume(
                {.thermalLimited = step.thermal, .refreshRequested = step.refresh, .codecFallback = step.fallback, .now = at(step.now)});
            // Stops the test on a mismatch, because step.sequence is dereferenced below whenever
            // there is a report.
            ASSERT_EQ(report.has_value(), step.sequence.has_value()) << c.name << " step " << index;
            if (report) {
                EXPECT_EQ(report->sequence, *step.sequence) << c.name << " step " << index;
                EXPECT_EQ(report->thermalLimited, step.thermal) << c.name << " step " << index;
                // Never false on the wire: true or absent.
                EXPECT_EQ(report->refreshRequested, step.refresh ? std::optional<bool>(true) : std::nullopt) << c.name;
                EXPECT_EQ(report->playoutPressure, Pressure::unknown) << c.name;
                EXPECT_EQ(report->codecFallback,
                          step.fallback ? std::optional<std::string>(protocol::toWireText(*step.fallback)) : std::nullopt)
                    << c.name;
            }
            ++index;
        }
    }

    // A pressure change is content too.
    Policy policy;
    ASSERT_TRUE(policy.consume(decodeTick(1s, 12)));
    // One second has passed, but the judgement is still unknown, so nothing has changed. The third
    // tick completes the streak, and that switch is sent without waiting for the 5 s.
    EXPECT_FALSE(policy.consume(decodeTick(2s, 12)));
    const auto limited = policy.consume(decodeTick(3s, 12));
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->decodePressure, Pressure::limited);
    EXPECT_EQ(limited->decodedFrames, 60);
}

// The rate is bytes × 8 / interval / 1000, so 125'000 bytes in 10 s give 100. An absent byte count
// or an unusable interval leaves the field empty, whereas a negative byte count is reported as 0.
TEST(WebRTCReceiverResourcePolicyTest, ReceivedBitrate) {
    struct Case {
        std::optional<std::int64_t> bytes;
        std::optional<double> interval;
        std::optional<std::int64_t> kbps;
    };
    const Case cases[] = {
        {125'000, 1.0, 1000}, {125'000, 10.0, 100}, {125'000, 12.0, std::nullopt}, {125'000, 0.0, std::nullopt},
        {125'000, std::nullopt, std::nullopt},     {std::nullopt, 1.0, std::nullopt}, {-5, 1.0, 0},
        {375, 2.0, 2},  // 1.5 rounds away from zero
        {312, 2.0, 1},  // 1.248
    };
    for (const Case& c : cases) {
        Policy policy;
        const auto report = policy.consume({.intervalSeconds = c.interval, .bytesReceived = c.bytes, .now = at(1s)});
        ASSERT_TRUE(report);
        EXPECT_EQ(report->receivedKbps, c.kbps) << (c.bytes ? *c.bytes : -1) << " / " << (c.interval ? *c.interval : -1);
    }
}

TEST(WebRTCReceiverResourcePolicyTest, QualityChanges) {
    Policy policy;
    const auto first = policy.consume({.codecFallback = RemoteVideoCodecFallbackReason::decoderStalled, .now = at(1s)});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->qualityPreset, std::nullopt);

    // Only 100 ms after the first report, so a quality change is not held to the 1 s wait. With no
    // sample involved, the bitrate and frame count stay empty.
    const auto smooth = policy.setQuality(RemoteVideoQualityPreset::smooth, 1920, true, true, at(1100ms));
    ASSERT_TRUE(smooth);
    EXPECT_EQ(smooth->sequence, 2u);
    EXPECT_EQ(smooth->qualityPreset, "smooth");
    EXPECT_EQ(smooth->viewportLongestEdge, 1920);
    EXPECT_TRUE(smooth->thermalLimited);
    EXPECT_EQ(smooth->codecFallback, "decoder_stalled");  // as last sent
    EXPECT_EQ(smooth->refreshRequested, std::nullopt);
    EXPECT_EQ(smooth->receivedKbps, std::nullopt);
    EXPECT_EQ(smooth->decodedFrames, std::nullopt);

    EXPECT_FALSE(policy.setQuality(RemoteVideoQualityPreset::smooth, 1920, true, true, at(1200ms)));
    // Stored without a report, carried by the next one.
    EXPECT_FALSE(policy.setQuality(RemoteVideoQualityPreset::automatic, std::nullopt, false, true, at(1300ms)));
    EXPECT_EQ(policy.qualityPreset(), RemoteVideoQualityPreset::automatic);
    // This sample has no fallback, and that becomes the value last sent. The viewport report below
    // therefore has an empty codecFallback, where the first quality report still had
    // decoder_stalled.
    const auto next = policy.consume({.thermalLimited = true, .refreshRequested = true, .now = at(1400ms)});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->qualityPreset, "auto");
    EXPECT_EQ(next->viewportLongestEdge, std::nullopt);

    // A viewport change alone is a change.
    const auto viewport = policy.setQuality(RemoteVideoQualityPreset::automatic, 1280, true, false, at(1500ms));
    ASSERT_TRUE(viewport);
    EXPECT_EQ(viewport->viewportLongestEdge, 1280);
    EXPECT_EQ(viewport->codecFallback, std::nullopt);
}

TEST(WebRTCReceiverResourcePolicyTest, TheSequenceStopsAtTheLargestExactNumber) {
    Policy policy;
    // Starting one below the limit of 2^53 - 1 leaves exactly one number to hand out.
    policy.setSequenceForTesting(Policy::maximumSequence - 1);
    const auto last = policy.makeReport(false, std::nullopt, at(1s), false, std::nullopt, std::nullopt);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->sequence, 9'007'199'254'740'991u);
    EXPECT_NO_THROW(last->validate());
    EXPECT_FALSE(policy.makeReport(false, std::nullopt, at(2s), false, std::nullopt, std::nullopt));
    // A refresh and a quality change otherwise go out at once, so these empty results come from
    // the used-up sequence and not from timing. The refused attempts also leave sequence and
    // lastSent as they were.
    EXPECT_FALSE(policy.consume({.refreshRequested = true, .now = at(10s)}));
    EXPECT_FALSE(policy.setQuality(RemoteVideoQualityPreset::sharp, std::nullopt, true, false, at(11s)));
    EXPECT_EQ(policy.sequence(), Policy::maximumSequence);
    EXPECT_EQ(policy.lastSent(), at(1s));
}

}  // namespace
}  // namespace lumorra::webrtc
