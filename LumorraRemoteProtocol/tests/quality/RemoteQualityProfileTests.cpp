#include "LumorraRemoteProtocol/quality/RemoteQualityProfile.h"

#include "LumorraCore/json/JsonReader.h"

#include <gtest/gtest.h>

#include <limits>

using namespace lumorra::protocol;
using Profile = RemoteQualityProfile;

TEST(RemoteQualityProfile, CaptureSizeScalesDownAndTruncates) {
    constexpr std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    const struct {
        Profile profile;
        std::int64_t width, height;
        RemotePixelSize size;
    } cases[] = {
        {Profile::responsive, 3840, 2160, {1280, 720}},
        {Profile::balanced, 3840, 2160, {2560, 1440}},
        {Profile::balanced, 3024, 1964, {2560, 1662}},  // 1662.7: truncated, not rounded
        {Profile::sharp, 1920, 1080, {1920, 1080}},
        {Profile::sharp, 1080, 1920, {1080, 1920}},
        {Profile::responsive, 2160, 3840, {720, 1280}},
        {Profile::responsive, 0, 900, {1, 900}},
        {Profile::responsive, -4, 0, {1, 1}},
        {Profile::responsive, 900, 0, {900, 1}},
        {Profile::responsive, 900, -7, {900, 1}},
        {Profile::responsive, 1, 1, {1, 1}},
        {Profile::responsive, 100000, 10, {1280, 1}},  // the short edge never reaches 0
        {Profile::sharp, huge, huge, {3840, 3840}},
        {Profile::balanced, 0, huge, {1, 2560}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capturePixelSize(c.profile, c.width, c.height), c.size)
            << toWireText(c.profile) << " " << c.width << "x" << c.height;
}

TEST(RemoteQualityProfile, LimitsGrowInDeclarationOrder) {
    const struct {
        Profile profile;
        std::int64_t fps, dimension, bitrate;
    } cases[] = {
        {Profile::responsive, 60, 1280, 8'000'000},
        {Profile::balanced, 30, 2560, 16'000'000},
        {Profile::sharp, 60, 3840, 24'000'000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(targetFramesPerSecond(c.profile), c.fps) << toWireText(c.profile);
        EXPECT_EQ(maximumDimension(c.profile), c.dimension) << toWireText(c.profile);
        EXPECT_EQ(maximumBitrateBps(c.profile), c.bitrate) << toWireText(c.profile);
    }
}

TEST(RemoteQualityProfile, ReadsOnlyItsExactTexts) {
    for (const Profile profile : allRemoteQualityProfiles) {
        EXPECT_EQ(remoteQualityProfileFromWireText(toWireText(profile)), profile);
        const nlohmann::json text = std::string(toWireText(profile));
        EXPECT_EQ(remoteQualityProfileFromJson(lumorra::core::JsonReader(text)), profile);
    }
    EXPECT_EQ(remoteQualityProfileFromWireText("Balanced"), std::nullopt);
    const nlohmann::json unknown = "medium";
    EXPECT_THROW(remoteQualityProfileFromJson(lumorra::core::JsonReader(unknown)), lumorra::core::JsonReadError);
}
