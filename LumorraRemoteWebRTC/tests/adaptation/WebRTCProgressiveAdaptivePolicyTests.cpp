/*
 * Drives the progressive policy with one sample per simulated second and checks when it gives up
 * quality and when it takes it back. Pressure first lowers the frame rate rung by rung; only at
 * the lowest rung does severe pressure lower the resolution, and recovery runs the other way.
 * Counters, step times and rung indexes live in the policy between calls, so the samples in a test
 * must arrive in time order. Preset, relay path and edge limits set the bounds within which those
 * steps move.
 */
#include "LumorraRemoteWebRTC/adaptation/WebRTCProgressiveAdaptivePolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace lumorra::webrtc {
namespace {

using namespace std::chrono_literals;
using Policy = WebRTCProgressiveAdaptivePolicy;
using Level = Policy::Level;
using Preset = protocol::RemoteVideoQualityPreset;
using Signals = Policy::Signals;

core::ContinuousPoint at(std::chrono::seconds s) { return core::ContinuousPoint(s); }

// Loss of 5 % with no bitrate is moderate pressure but not severe, so feeding this lowers the
// frame rate and never the resolution.
Signals lossy(std::chrono::seconds s) { return {.lossFraction = 0.05, .activeFrames = 30, .now = at(s)}; }
// Severe needs both halves here: 7 % loss at 600 kbit/s or at an unknown bitrate would only be
// moderate.
Signals severe(std::chrono::seconds s) {
    return {.availableBitrateBps = 500'000, .lossFraction = 0.07, .activeFrames = 30, .now = at(s)};
}
// The bitrate is a parameter because recovery depends on it: without loss a sample is free of
// pressure, but it counts towards a step up only with enough known headroom.
Signals healthy(std::chrono::seconds s, std::optional<std::int64_t> bitrate) {
    return {.availableBitrateBps = bitrate, .lossFraction = 0.0, .activeFrames = 30, .now = at(s)};
}

// One sample per second from `first`; the output of the last.
Policy::Output feed(Policy& policy, std::chrono::seconds& clock, int count, Signals (*make)(std::chrono::seconds)) {
    // The clock is advanced before each sample and left at the last one, so successive calls
    // continue without a gap. Only the last output is returned, so a step in the middle of a run
    // shows in the policy's state, not in the result's changed flag.
    Policy::Output out;
    for (int i = 0; i < count; ++i) out = policy.consume(make(++clock));
    return out;
}

TEST(WebRTCProgressiveAdaptivePolicyTest, ModeratePressureStepsTheFrameRateDownEveryThirdSample) {
    Policy policy;
    EXPECT_EQ(policy.currentOutput(), (Policy::Output{Preset::automatic, Level::bitrateOnly, 16'000'000, 30, 2560, false}));

    EXPECT_FALSE(policy.consume(lossy(1s)).changed);
    EXPECT_FALSE(policy.consume(lossy(2s)).changed);
    // The third pressured sample takes the step from 30 to 20 fps. Bitrate cap and dimension stay
    // as they were, and counting starts over, so the next step to 15 comes with the sample at 6 s.
    EXPECT_EQ(policy.consume(lossy(3s)), (Policy::Output{Preset::automatic, Level::fpsReduced, 16'000'000, 20, 2560, true}));
    EXPECT_FALSE(policy.consume(lossy(4s)).changed);
    EXPECT_FALSE(policy.consume(lossy(5s)).changed);
    EXPECT_EQ(policy.consume(lossy(6s)).targetFramesPerSecond, 15);

    // At the lowest rung, moderate pressure alone changes nothing and counts nothing towards resolution.
    for (auto s = 7s; s <= 20s; ++s) EXPECT_FALSE(policy.consume(lossy(s)).changed) << s.count();
    EXPECT_EQ(policy.severePressureSamples(), 0);
    EXPECT_EQ(policy.level(), Level::fpsReduced);
}

TEST(WebRTCProgressiveAdaptivePolicyTest, SeverePressureAtTheLowestFrameRateStepsTheResolutionAfterItsCooldown) {
    Policy policy;
    auto clock = 0s;
    feed(policy, clock, 6, lossy);  // 15 fps, the last step at 6 s
    ASSERT_EQ(policy.targetFramesPerSecond(), 15);

    // These samples fall at 7 to 10 s. The fifth, at 11 s, is both the fifth in a row and exactly
    // 5 s after the last frame rate step, so the resolution drops from 2560 to 1920 there.
    for (int i = 1; i <= 4; ++i) EXPECT_FALSE(policy.consume(severe(++clock)).changed) << i;
    EXPECT_EQ(policy.severePressureSamples(), 4);
    EXPECT_EQ(policy.consume(severe(++clock)),
              (Policy::Output{Preset::automatic, Level::resolutionReduced, 16'000'000, 15, 1920, true}));
    EXPECT_EQ(policy.resolutionStepIndex(), 1);

    // The next run needs 5 s since this step as well as five samples.
    const auto out = feed(policy, clock, 5, severe);
    EXPECT_EQ(out.maximumDimension, 1600);
}

TEST(WebRTCProgressiveAdaptivePolicyTest, PressureIsModerateOrSevereByLossBitrateAndFlags) {
    struct Case {
        const char* name;
        Signals signals;
        bool moderate;
        bool severe;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Loss counts as moderate from 4 %. At 7 % it is severe only with a known low bitrate: 500,000
    // qualifies, while 600,000, 0 and unknown do not. Limited playout together with 10 % is severe
    // whatever the bitrate, and limited decoding at 500,000 is severe without any loss. With zero
    // or unknown active frames nothing counts, unless the sender is starved.
    const Case cases[] = {
        {"thermal at no loss", {.lossFraction = 0.0, .activeFrames = 30, .thermalLimited = true}, true, false},
        {"cpu", {.activeFrames = 30, .cpuLimited = true}, true, false},
        {"starved without frames", {.activeFrames = 0, .bandwidthStarved = true}, true, true},
        {"playout at 2 Mbit/s and 8 %", {.availableBitrateBps = 2'000'000, .lossFraction = 0.08, .activeFrames = 30, .playoutLimited = true}, true, false},
        {"playout at 2 Mbit/s and 10 %", {.availableBitrateBps = 2'000'000, .lossFraction = 0.1, .activeFrames = 30, .playoutLimited = true}, true, true},
        {"playout, unknown bitrate, 10 %", {.lossFraction = 0.1, .activeFrames = 30, .playoutLimited = true}, true, true},
        {"7 % at 500 kbit/s", {.availableBitrateBps = 500'000, .lossFraction = 0.07, .activeFrames = 30}, true, true},
        {"7 % at 600 kbit/s", {.availableBitrateBps = 600'000, .lossFraction = 0.07, .activeFrames = 30}, true, false},
        {"7 % at an unknown bitrate", {.lossFraction = 0.07, .activeFrames = 30}, true, false},
        {"7 % at bitrate 0", {.availableBitrateBps = 0, .lossFraction = 0.07, .activeFrames = 30}, true, false},
        {"decode at 500 kbit/s", {.availableBitrateBps = 500'000, .activeFrames = 30, .decodeLimited = true}, true, true},
        {"4 %", {.lossFraction = 0.04, .activeFrames = 30}, true, false},
        {"3.9 %", {.lossFraction = 0.039, .activeFrames = 30}, false, false},
        {"loss above 1 counts as 0", {.lossFraction = 1.5, .activeFrames = 30}, false, false},
        {"negative loss", {.lossFraction = -0.5, .activeFrames = 30}, false, false},
        {"NaN loss", {.lossFraction = nan, .activeFrames = 30}, false, false},
        {"still screen", {.lossFraction = 0.5, .activeFrames = 0, .playoutLimited = true}, false, false},
        {"no frame count", {.lossFraction = 0.5, .playoutLimited = true}, false, false},
    };
    for (const Case& c : cases) {
        // One sample on a new policy leaves the counter at 0 or 1, well short of the three that
        // would step and restart it.
        Policy fresh;
        Signals signals = c.signals;
        signals.now = at(1s);
        fresh.consume(signals);
        EXPECT_EQ(fresh.moderatePressureSamples(), c.moderate ? 1 : 0) << c.name;

        Policy lowest;
        auto clock = 0s;
        // Severe samples matter for the resolution only at the lowest frame rate, so six lossy
        // samples first bring this policy to 15 fps. They leave the severe counter at 0, and the
        // case follows one second later, so no gap rule interferes.
        feed(lowest, clock, 6, lossy);
        signals.now = at(++clock);
        lowest.consume(signals);
        EXPECT_EQ(lowest.severePressureSamples(), c.severe ? 1 : 0) << c.name;
    }
}

TEST(WebRTCProgressiveAdaptivePolicyTest, RecoveryUndoesResolutionFirstThenFrameRateWithEnoughHeadroom) {
    Policy policy;
    auto clock = 0s;
    feed(policy, clock, 6, lossy);
    // Leaves the policy at 11 s with 15 fps and a dimension of 1920, so both kinds of step are
    // there to be undone.
    feed(policy, clock, 5, severe);
    ASSERT_EQ(policy.level(), Level::resolutionReduced);

    // Nine healthy samples, then one without a known bitrate: the count starts over.
    for (int i = 0; i < 9; ++i) policy.consume(healthy(++clock, 1'200'000));
    EXPECT_EQ(policy.healthyRecoverySamples(), 9);
    // Headroom cannot be shown without a bitrate, so even a loss-free sample wipes out the nine
    // before it instead of merely not counting.
    policy.consume(healthy(++clock, std::nullopt));
    EXPECT_EQ(policy.healthyRecoverySamples(), 0);

    for (int i = 0; i < 9; ++i) EXPECT_FALSE(policy.consume(healthy(++clock, 1'200'000)).changed);
    // The tenth healthy sample in a row restores the dimension to 2560. The level goes back only
    // to fpsReduced because the rate is still 15 fps.
    EXPECT_EQ(policy.consume(healthy(++clock, 1'200'000)),
              (Policy::Output{Preset::automatic, Level::fpsReduced, 16'000'000, 15, 2560, true}));

    // Back to 20 and then 30 fps needs 1,800,000 on auto.
    for (int i = 0; i < 12; ++i) policy.consume(healthy(++clock, 1'799'999));
    EXPECT_EQ(policy.targetFramesPerSecond(), 15);
    for (int i = 0; i < 10; ++i) policy.consume(healthy(++clock, 1'800'000));
    EXPECT_EQ(policy.targetFramesPerSecond(), 20);
    for (int i = 0; i < 10; ++i) policy.consume(healthy(++clock, 1'800'000));
    // currentOutput() describes the state rather than an event, so changed is false although the
    // samples before it restored the rate.
    EXPECT_EQ(policy.currentOutput(), (Policy::Output{Preset::automatic, Level::bitrateOnly, 16'000'000, 30, 2560, false}));

    // Restoring 60 on smooth needs 3,000,000.
    Policy smooth(Preset::smooth);
    clock = 0s;
    feed(smooth, clock, 3, lossy);
    ASSERT_EQ(smooth.targetFramesPerSecond(), 30);
    for (int i = 0; i < 12; ++i) smooth.consume(healthy(++clock, 2'999'999));
    EXPECT_EQ(smooth.targetFramesPerSecond(), 30);
    for (int i = 0; i < 10; ++i) smooth.consume(healthy(++clock, 3'000'000));
    EXPECT_EQ(smooth.targetFramesPerSecond(), 60);
}

TEST(WebRTCProgressiveAdaptivePolicyTest, HeadroomDependsOnTheStepAndThePreset) {
    struct Case {
        Preset preset;
        std::optional<std::int64_t> bitrate;
        bool restoringResolution;
        std::int64_t restoredFps;
        bool expected;
    };
    // The limits are inclusive, with one row on each and one just below. Restoring resolution
    // takes 900,000 on saver and 1,200,000 on automatic. Restoring a rate of 30 takes 1,000,000 on
    // saver and 1,800,000 on sharp, while 60 takes 3,000,000. An unknown or zero bitrate never
    // gives headroom.
    const Case cases[] = {
        {Preset::saver, 900'000, true, 15, true},       {Preset::saver, 899'999, true, 15, false},
        {Preset::automatic, 1'200'000, true, 15, true}, {Preset::automatic, 1'199'999, true, 15, false},
        {Preset::saver, 1'000'000, false, 30, true},    {Preset::saver, 999'999, false, 30, false},
        {Preset::sharp, 1'800'000, false, 30, true},    {Preset::sharp, 1'799'999, false, 30, false},
        {Preset::sharp, 3'000'000, false, 60, true},    {Preset::smooth, 2'999'999, false, 60, false},
        {Preset::automatic, std::nullopt, true, 30, false}, {Preset::automatic, 0, false, 20, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Policy::hasRecoveryHeadroom(c.preset, c.bitrate, c.restoringResolution, c.restoredFps), c.expected)
            << toWireText(c.preset) << " " << c.bitrate.value_or(-1) << " " << c.restoringResolution;
    }
}

TEST(WebRTCProgressiveAdaptivePolicyTest, GapsAndStillScreensRestartTheCounting) {
    // More than 5 s between samples restarts the count; exactly 5 s does not.
    Policy gapped;
    gapped.consume(lossy(1s));
    gapped.consume(lossy(2s));
    // This sample comes 6 s after the previous one, so it counts as the first of a new run, not as
    // the third that would step.
    gapped.consume(lossy(8s));
    EXPECT_EQ(gapped.moderatePressureSamples(), 1);
    EXPECT_EQ(gapped.level(), Level::bitrateOnly);

    Policy spaced;
    spaced.consume(lossy(1s));
    spaced.consume(lossy(2s));
    EXPECT_EQ(spaced.consume(lossy(7s)).level, Level::fpsReduced);

    // A still screen steps nothing; 15 s after the last active sample the counters are kept, past it cleared.
    Policy still;
    still.consume(lossy(1s));
    still.consume(lossy(2s));
    // One sample per second keeps the 5 s gap rule out of play, so only the time since the active
    // sample at 2 s matters: 17 s is exactly 15 s later and keeps the count of 2, 18 s clears it.
    // The 50 % loss has no effect while no frames are active.
    for (auto s = 3s; s <= 17s; ++s) {
        EXPECT_FALSE(still.consume({.lossFraction = 0.5, .activeFrames = 0, .now = at(s)}).changed);
    }
    EXPECT_EQ(still.moderatePressureSamples(), 2);
    still.consume({.activeFrames = 0, .now = at(18s)});
    EXPECT_EQ(still.moderatePressureSamples(), 0);

    // resetObservationWindow forgets the counting but keeps the steps.
    Policy reduced;
    auto clock = 0s;
    // The third sample steps down at 3 s and the fourth starts a new count, so the reset has a
    // counter to clear as well as a step to keep.
    feed(reduced, clock, 4, lossy);
    reduced.resetObservationWindow();
    EXPECT_EQ(reduced.moderatePressureSamples(), 0);
    EXPECT_EQ(reduced.lastSampleAt(), std::nullopt);
    EXPECT_EQ(reduced.lastStepDownAt(), at(3s));
    EXPECT_EQ(reduced.targetFramesPerSecond(), 20);
}

TEST(WebRTCProgressiveAdaptivePolicyTest, PreferencesRelayAndEdgesMoveTheTargets) {
    Policy sharp(Preset::sharp);
    EXPECT_EQ(sharp.maxBitrateBps(), 30'000'000);
    // The relay path cuts the bitrate cap from 30 to 12 Mbit/s without any step: level, rate and
    // dimension stay at their best. So changed also reports a moved cap, even on a sample without
    // active frames.
    const auto relayed = sharp.consume({.activeFrames = 0, .isRelayPath = true, .now = at(1s)});
    EXPECT_EQ(relayed, (Policy::Output{Preset::sharp, Level::bitrateOnly, 12'000'000, 60, 3840, true}));

    Policy policy;
    auto clock = 0s;
    feed(policy, clock, 3, lossy);
    // Passing the preset already in use must not undo anything: the step to 20 fps stays.
    EXPECT_FALSE(policy.updatePreferences(Preset::automatic, std::nullopt, false, std::nullopt).changed);
    EXPECT_EQ(policy.fpsStepIndex(), 1);
    // A different preset starts at the top of its own ladders and forgets the earlier step, but
    // the last sample time survives, so the gap rule still sees the sample at 3 s.
    EXPECT_EQ(policy.updatePreferences(Preset::smooth, std::nullopt, false, std::nullopt),
              (Policy::Output{Preset::smooth, Level::bitrateOnly, 10'000'000, 60, 1920, true}));
    EXPECT_EQ(policy.lastStepDownAt(), std::nullopt);
    EXPECT_EQ(policy.lastSampleAt(), at(3s));

    Policy edged;
    // A host edge of 1920 lowers the top dimension from automatic's 2560 at once, without any
    // pressure.
    EXPECT_TRUE(edged.updatePreferences(std::nullopt, std::nullopt, false, 1920).changed);
    EXPECT_EQ(edged.maximumDimension(), 1920);
    // A host edge below 1 is ignored; the viewport applies only when asked to.
    edged.updatePreferences(std::nullopt, 800, false, 0);
    EXPECT_EQ(edged.maximumDimension(), 1920);
    EXPECT_EQ(edged.viewportLongestEdge(), std::nullopt);

    // The ladder is rebuilt: 1920, 1600, 1280 here, so steps land on those rungs...
    auto at1920 = 0s;
    // Six lossy samples reach the lowest frame rate first; each run of five severe ones then moves
    // one rung down the rebuilt ladder.
    feed(edged, at1920, 6, lossy);
    feed(edged, at1920, 5, severe);
    EXPECT_EQ(edged.maximumDimension(), 1600);
    feed(edged, at1920, 5, severe);
    EXPECT_EQ(edged.maximumDimension(), 1280);
    // ...and an index past a shorter ladder lands on its last rung.
    Policy full;
    clock = 0s;
    feed(full, clock, 6, lossy);
    feed(full, clock, 5, severe);
    feed(full, clock, 5, severe);
    ASSERT_EQ(full.maximumDimension(), 1600);
    // Two resolution steps left the index at 2. With a host edge of 1600 the ladder holds just
    // 1600 and 1280, so the index is pulled back to 1. The sample has no active frames, so the
    // drop comes from the edge and not from pressure.
    const auto shrunk = full.consume({.activeFrames = 0, .hostLongestEdge = 1600, .now = at(++clock)});
    EXPECT_EQ(shrunk.maximumDimension, 1280);
    EXPECT_EQ(full.resolutionStepIndex(), 1);
}

TEST(WebRTCProgressiveAdaptivePolicyTest, LevelsHaveTheirRawTexts) {
    for (const Level level : {Level::bitrateOnly, Level::fpsReduced, Level::resolutionReduced}) {
        EXPECT_EQ(progressiveLevelFromRawText(toRawText(level)), level);
    }
    // The round trip above would still pass if both directions changed together, so the exact
    // texts are pinned as well. Matching is case-sensitive: a capital L is enough to give nullopt.
    EXPECT_EQ(toRawText(Level::bitrateOnly), "l1_bitrate");
    EXPECT_EQ(toRawText(Level::fpsReduced), "l2_fps");
    EXPECT_EQ(toRawText(Level::resolutionReduced), "l3_resolution");
    EXPECT_EQ(progressiveLevelFromRawText("L1_bitrate"), std::nullopt);
    EXPECT_EQ(progressiveLevelFromRawText(""), std::nullopt);
}

}  // namespace
}  // namespace lumorra::webrtc
