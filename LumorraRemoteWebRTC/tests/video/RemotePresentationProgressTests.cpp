#include "LumorraRemoteWebRTC/video/RemotePresentationProgress.h"
#include "LumorraRemoteWebRTC/video/RenderInvalidationGate.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumorra::webrtc {
namespace {

using Fields = std::map<std::string, std::string>;
using protocol::RemoteFramePresentationTiming;

// Stages of 4, 6, 8 and 2 ms from acceptance at 10 s; presented at `now` = 10.020.
RemoteFramePresentationTiming timing(std::optional<double> presentedAt = std::nullopt) {
    return {10.0, 10.004, 10.010, 10.018, presentedAt};
}

TEST(RemotePresentationProgress, FieldsBeforeAnyPresentation) {
    RemotePresentationProgress progress;
    EXPECT_EQ(progress.fields(5), (Fields{{"presentedVersion", "0"}, {"presentedTotal", "0"}}));
    EXPECT_TRUE(progress.takeTimingFields().empty());
}

TEST(RemotePresentationProgress, OneSampleGivesTheAverageAndMaximumOfEachStageOnce) {
    RemotePresentationProgress progress;
    progress.presented(1, 10.020, timing());
    const Fields fields = progress.takeTimingFields();
    ASSERT_EQ(fields.size(), 9u);
    EXPECT_EQ(fields.at("renderSamples"), "1");
    const std::pair<const char*, double> stages[] = {
        {"decodeToDraw", 4}, {"drawSubmit", 6}, {"submitToCallback", 8}, {"callbackToMain", 2}};
    for (const auto& [name, ms] : stages) {
        SCOPED_TRACE(name);
        EXPECT_NEAR(std::stod(fields.at(std::string(name) + "Ms")), ms, 1e-9);
        EXPECT_NEAR(std::stod(fields.at(std::string(name) + "MaxMs")), ms, 1e-9);
    }
    EXPECT_TRUE(progress.takeTimingFields().empty()) << "the take reset the sums";
    EXPECT_EQ(progress.fields(10.020).at("presentedTotal"), "1");
}

TEST(RemotePresentationProgress, ExactStageTextsOfBinaryFriendlyTimes) {
    RemotePresentationProgress progress;
    progress.presented(1, 0.5, RemoteFramePresentationTiming{0.0, 0.25, 0.25, 0.375, 0.3125});
    EXPECT_EQ(progress.takeTimingFields(), (Fields{{"renderSamples", "1"},
                                                   {"decodeToDrawMs", "250.0"},
                                                   {"decodeToDrawMaxMs", "250.0"},
                                                   {"drawSubmitMs", "0.0"},
                                                   {"drawSubmitMaxMs", "0.0"},
                                                   {"submitToCallbackMs", "125.0"},
                                                   {"submitToCallbackMaxMs", "125.0"},
                                                   {"callbackToMainMs", "125.0"},
                                                   {"callbackToMainMaxMs", "125.0"},
                                                   {"displaySamples", "1"},
                                                   {"submitToDisplayMs", "62.5"},
                                                   {"submitToDisplayMaxMs", "62.5"},
                                                   {"displayToCallbackMs", "62.5"},
                                                   {"displayToCallbackMaxMs", "62.5"}}));
    EXPECT_EQ(progress.fields(1.0).at("presentedAgeMs"), "687.5") << "from the display time";
}

TEST(RemotePresentationProgress, InvalidTimingCountsThePresentationWithoutASample) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        RemoteFramePresentationTiming timing;
        double now;
        bool sample;
        bool display;
    };
    const Case cases[] = {
        {"valid, no display time", timing(), 10.020, true, false},
        {"display time inside the interval", timing(10.012), 10.020, true, true},
        {"display time before submission: only it is ignored", timing(10.005), 10.020, true, false},
        {"display time after the callback: only it is ignored", timing(10.019), 10.020, true, false},
        {"drawing started before acceptance", {10.0, 9.9, 10.010, 10.018, std::nullopt}, 10.020, false, false},
        {"a point not a number", {10.0, nan, 10.010, 10.018, std::nullopt}, 10.020, false, false},
        {"a negative point", {-1.0, 10.004, 10.010, 10.018, std::nullopt}, 10.020, false, false},
        {"now before the callback", timing(), 10.017, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemotePresentationProgress progress;
        progress.presented(3, c.now, c.timing);
        EXPECT_EQ(progress.presentedTotal, 1);
        EXPECT_EQ(progress.presentedVersion, 3u);
        const Fields fields = progress.takeTimingFields();
        EXPECT_EQ(fields.contains("renderSamples"), c.sample);
        EXPECT_EQ(fields.contains("displaySamples"), c.display);
    }
}

TEST(RemotePresentationProgress, AVersionNotAboveTheLastIsIgnoredEntirely) {
    RemotePresentationProgress progress;
    progress.presented(5, 10.020, std::nullopt);
    const RemotePresentationProgress before = progress;
    progress.presented(5, 10.020, timing());
    progress.presented(4, 10.020, timing());
    EXPECT_EQ(progress, before);
}

TEST(RenderInvalidationGate, FoldsRequestsUntilTheRedrawBeginsOrTheGateIsReset) {
    RenderInvalidationGate gate;
    EXPECT_TRUE(gate.requestInvalidation());
    EXPECT_FALSE(gate.requestInvalidation());
    EXPECT_FALSE(gate.requestInvalidation());
    gate.beginInvalidation();
    EXPECT_TRUE(gate.requestInvalidation());
    gate.reset();
    EXPECT_TRUE(gate.requestInvalidation());
    EXPECT_FALSE(gate.requestInvalidation());
}

}  // namespace
}  // namespace lumorra::webrtc
