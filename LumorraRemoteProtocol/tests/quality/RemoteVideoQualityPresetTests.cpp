#include "LumorraRemoteProtocol/quality/RemoteVideoQualityPreset.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace lumorra::protocol;
using Preset = RemoteVideoQualityPreset;

TEST(RemoteVideoQualityPreset, CapFollowsViewportThenHostEdge) {
    const std::optional<std::int64_t> none;
    const struct {
        Preset preset;
        std::optional<std::int64_t> host, viewport;
        std::int64_t cap;
    } cases[] = {
        {Preset::automatic, none, none, 2560},
        {Preset::automatic, none, 1000, 1000},
        {Preset::automatic, none, 639, 640},
        {Preset::automatic, none, 500, 640},
        {Preset::automatic, none, 1, 640},
        {Preset::automatic, none, 0, 2560},
        {Preset::automatic, none, -5, 2560},
        {Preset::automatic, none, 7679, 2560},
        {Preset::automatic, none, 7680, 2560},
        {Preset::automatic, none, 9000, 2560},
        {Preset::automatic, none, 1701, 1700},  // odd viewport edges are rounded down too
        {Preset::saver, none, 1900, 1600},
        {Preset::smooth, none, 1000, 1000},
        {Preset::sharp, none, 1000, 3840},
        {Preset::sharp, none, 500, 3840},
        {Preset::sharp, 2559, none, 2558},
        {Preset::automatic, 1, none, 2},
        {Preset::sharp, 1, 1000, 2},
        {Preset::automatic, 0, none, 2560},
        {Preset::automatic, -1, 1000, 1000},
        {Preset::automatic, 1800, 3000, 1800},
        {Preset::automatic, 600, 500, 600},  // the viewport's 640 floor does not override the host
        {Preset::saver, 5000, none, 1600},
    };
    for (const auto& c : cases)
        EXPECT_EQ(effectiveMaximumDimension(c.preset, c.host, c.viewport), c.cap)
            << toWireText(c.preset) << " host " << c.host.value_or(-999) << " viewport " << c.viewport.value_or(-999);
}

TEST(RemoteVideoQualityPreset, LadderDescendsFromCapToFloor) {
    using Ladder = std::vector<std::int64_t>;
    const struct {
        Preset preset;
        std::int64_t cap;
        Ladder ladder;
    } cases[] = {
        {Preset::automatic, 2560, {2560, 1920, 1600, 1280}},
        {Preset::automatic, 1700, {1700, 1600, 1280}},
        {Preset::automatic, 1701, {1700, 1600, 1280}},
        {Preset::automatic, 1920, {1920, 1600, 1280}},
        {Preset::automatic, 1282, {1282, 1280}},
        {Preset::automatic, 1280, {1280}},
        {Preset::automatic, 1000, {1000}},
        {Preset::automatic, 3, {2}},
        {Preset::automatic, -10, {2}},
        {Preset::automatic, 5000, {5000, 2560, 1920, 1600, 1280}},
        {Preset::sharp, 3840, {3840, 2560, 1920, 1600, 1280}},
        {Preset::saver, 2000, {2000, 1600, 1280}},
        {Preset::saver, 1400, {1400, 1280}},
        {Preset::smooth, 1920, {1920, 1600, 1280}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(adaptiveResolutionLadder(c.preset, c.cap), c.ladder) << toWireText(c.preset) << " cap " << c.cap;
}

TEST(RemoteVideoQualityPreset, RelayPathUsesTheRelayCeiling) {
    const struct {
        Preset preset;
        std::int64_t direct, relay;
    } cases[] = {
        {Preset::automatic, 16'000'000, 8'000'000},
        {Preset::saver, 4'000'000, 4'000'000},
        {Preset::smooth, 10'000'000, 8'000'000},
        {Preset::sharp, 30'000'000, 12'000'000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(effectiveMaximumBitrateBps(c.preset, false), c.direct) << toWireText(c.preset);
        EXPECT_EQ(effectiveMaximumBitrateBps(c.preset, true), c.relay) << toWireText(c.preset);
    }
}

TEST(RemoteVideoQualityPreset, MapsToAndFromLegacyProfiles) {
    EXPECT_EQ(legacyProfile(Preset::automatic), RemoteQualityProfile::balanced);
    EXPECT_EQ(legacyProfile(Preset::saver), RemoteQualityProfile::balanced);
    EXPECT_EQ(legacyProfile(Preset::smooth), RemoteQualityProfile::responsive);
    EXPECT_EQ(legacyProfile(Preset::sharp), RemoteQualityProfile::sharp);
    EXPECT_EQ(remoteVideoQualityPresetFromLegacyProfile(RemoteQualityProfile::responsive), Preset::smooth);
    EXPECT_EQ(remoteVideoQualityPresetFromLegacyProfile(RemoteQualityProfile::balanced), Preset::automatic);
    EXPECT_EQ(remoteVideoQualityPresetFromLegacyProfile(RemoteQualityProfile::sharp), Preset::sharp);
}

TEST(RemoteVideoQualityPreset, WireTextsMatchExactly) {
    for (const Preset preset : allRemoteVideoQualityPresets)
        EXPECT_EQ(remoteVideoQualityPresetFromWireText(toWireText(preset)), preset);
    EXPECT_EQ(toWireText(Preset::automatic), "auto");
    for (const char* text : {"Auto", "SHARP", "automatic", "", " auto", "ultra"})
        EXPECT_EQ(remoteVideoQualityPresetFromWireText(text), std::nullopt) << text;
}

TEST(RemoteVideoQualityPreset, ViewportEdgeRangeIncludesBothEnds) {
    constexpr auto range = RemoteVideoQualityPresetLimits::validViewportEdgeRange;
    EXPECT_FALSE(range.contains(319));
    EXPECT_TRUE(range.contains(320));
    EXPECT_TRUE(range.contains(7680));
    EXPECT_FALSE(range.contains(7681));
}

TEST(RemoteVideoQualityPreset, FrameRatesPerPreset) {
    using Rates = std::vector<std::int64_t>;
    const struct {
        Preset preset;
        std::int64_t target;
        Rates steps;
    } cases[] = {
        {Preset::automatic, 30, {30, 20, 15}},
        {Preset::saver, 30, {30, 20, 15}},
        {Preset::smooth, 60, {60, 30, 20, 15}},
        {Preset::sharp, 60, {60, 30, 20, 15}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(targetFramesPerSecond(c.preset), c.target) << toWireText(c.preset);
        const auto steps = frameRateSteps(c.preset);
        EXPECT_EQ(Rates(steps.begin(), steps.end()), c.steps) << toWireText(c.preset);
    }
}
