#include "LumorraRemoteMac/capture/CaptureOutput.h"

#include "LumorraPlatform/media/PixelBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using platform::CaptureOutputType;
using platform::CaptureSample;

const HostDisplayGeometry mainDisplay{"1", {0, 0, 1920, 1080}, 1280, 720};
const HostDisplayGeometry sideDisplay{"2", {1920, 0, 1280, 1024}, 1280, 720};

CaptureSample screenSample(double seconds, std::optional<std::int64_t> status = 0) {
    CaptureSample sample;
    sample.imageBuffer = std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{8, 8});
    sample.presentationSeconds = seconds;
    if (status) sample.attachments = std::vector<platform::PlatformDictionary>{{{"SCStreamUpdateFrameStatus", *status}}};
    return sample;
}

struct Recorder {
    std::vector<HostCapturedFrame> frames;
    std::vector<std::size_t> firstFrameAt;  // frames delivered when the first-frame handler ran
    std::vector<std::string> stops;

    std::unique_ptr<CaptureOutput> output(const HostDisplayGeometry& display = mainDisplay) {
        return std::make_unique<CaptureOutput>(
            display, [this](const HostCapturedFrame& frame) { frames.push_back(frame); },
            [this] { firstFrameAt.push_back(frames.size()); },
            [this](std::exception_ptr error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    stops.emplace_back(e.what());
                }
            });
    }
};

TEST(CaptureOutputTest, DeliversAValidScreenSampleAsAFrameOfTheSameBuffer) {
    Recorder recorder;
    auto output = recorder.output();
    const CaptureSample sample = screenSample(1.5);
    output->didOutputSample(sample, CaptureOutputType::screen);

    ASSERT_EQ(recorder.frames.size(), 1U);
    const HostCapturedFrame& frame = recorder.frames[0];
    EXPECT_EQ(frame.pixelBuffer, sample.imageBuffer);  // passed on by reference
    EXPECT_EQ(frame.timestampNs, 1'500'000'000);
    EXPECT_EQ(frame.display, mainDisplay);
    EXPECT_TRUE(frame.hasNewContent);
    EXPECT_FALSE(frame.isReplay);
    EXPECT_TRUE(output->epoch()->deliveredFrame());
}

TEST(CaptureOutputTest, TimestampsCutTheFraction) {
    const std::vector<std::pair<double, std::int64_t>> cases{
        {0.0, 0}, {1e-9 * 0.5, 0}, {2.0000000019, 2'000'000'001}, {9.2e9, 9'200'000'000'000'000'000}};
    for (const auto& [seconds, expected] : cases) {
        Recorder recorder;
        auto output = recorder.output();
        output->didOutputSample(screenSample(seconds), CaptureOutputType::screen);
        ASSERT_EQ(recorder.frames.size(), 1U) << seconds;
        EXPECT_EQ(recorder.frames[0].timestampNs, expected) << seconds;
    }
}

TEST(CaptureOutputTest, DropsSamplesThatAreNoNewFrame) {
    struct Case {
        std::string name;
        std::function<void(CaptureSample&, CaptureOutputType&, CaptureOutput&)> spoil;
    };
    const std::vector<Case> cases{
        {"retired output", [](CaptureSample&, CaptureOutputType&, CaptureOutput& o) { o.retire(); }},
        {"audio type", [](CaptureSample&, CaptureOutputType& t, CaptureOutput&) { t = CaptureOutputType::audio; }},
        {"microphone type",
         [](CaptureSample&, CaptureOutputType& t, CaptureOutput&) { t = CaptureOutputType::microphone; }},
        {"invalid", [](CaptureSample& s, CaptureOutputType&, CaptureOutput&) { s.isValid = false; }},
        {"not ready", [](CaptureSample& s, CaptureOutputType&, CaptureOutput&) { s.dataReady = false; }},
        {"no image", [](CaptureSample& s, CaptureOutputType&, CaptureOutput&) { s.imageBuffer = nullptr; }},
        {"PTS NaN",
         [](CaptureSample& s, CaptureOutputType&, CaptureOutput&) {
             s.presentationSeconds = std::numeric_limits<double>::quiet_NaN();
         }},
        {"PTS infinite",
         [](CaptureSample& s, CaptureOutputType&, CaptureOutput&) {
             s.presentationSeconds = std::numeric_limits<double>::infinity();
         }},
        {"PTS -1", [](CaptureSample& s, CaptureOutputType&, CaptureOutput&) { s.presentationSeconds = -1; }},
        // Past the 64-bit nanosecond range: dropped rather than wrapped.
        {"PTS 1e10 s", [](CaptureSample& s, CaptureOutputType&, CaptureOutput&) { s.presentationSeconds = 1e10; }},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        auto output = recorder.output();
        CaptureSample sample = screenSample(1);
        CaptureOutputType type = CaptureOutputType::screen;
        c.spoil(sample, type, *output);
        output->didOutputSample(sample, type);
        EXPECT_TRUE(recorder.frames.empty()) << c.name;
        EXPECT_TRUE(recorder.firstFrameAt.empty()) << c.name;
        EXPECT_FALSE(output->epoch()->deliveredFrame()) << c.name;
    }
}

TEST(CaptureOutputTest, ASampleRetiredAfterDeliveryKeepsDeliveredFrame) {
    Recorder recorder;
    auto output = recorder.output();
    output->didOutputSample(screenSample(1), CaptureOutputType::screen);
    output->retire();
    output->didOutputSample(screenSample(2), CaptureOutputType::screen);
    EXPECT_EQ(recorder.frames.size(), 1U);
    EXPECT_TRUE(output->epoch()->deliveredFrame());
    EXPECT_EQ(output->epoch()->currentDisplay(), std::nullopt);
}

TEST(CaptureOutputTest, ARetargetBetweenTheTwoChecksDropsTheSample) {
    Recorder recorder;
    auto output = recorder.output();
    bool retargeted = false;
    output->setBetweenEpochChecksForTesting([&] {
        if (retargeted) return;
        retargeted = true;
        output->retarget(sideDisplay);
    });
    output->didOutputSample(screenSample(1), CaptureOutputType::screen);
    EXPECT_TRUE(recorder.frames.empty());
    EXPECT_FALSE(output->epoch()->deliveredFrame());
    EXPECT_EQ(output->epoch()->revision(), 1U);

    // The next sample carries the new geometry.
    output->didOutputSample(screenSample(2), CaptureOutputType::screen);
    ASSERT_EQ(recorder.frames.size(), 1U);
    EXPECT_EQ(recorder.frames[0].display, sideDisplay);
    EXPECT_TRUE(output->epoch()->deliveredFrame());
}

TEST(CaptureOutputTest, ARetargetRevivesARetiredOutputAndResetsDelivery) {
    Recorder recorder;
    auto output = recorder.output();
    output->didOutputSample(screenSample(1), CaptureOutputType::screen);
    output->epoch()->deactivate();
    output->retarget(sideDisplay);
    EXPECT_FALSE(output->epoch()->deliveredFrame());
    EXPECT_EQ(output->epoch()->currentDisplay(), sideDisplay);
}

TEST(CaptureOutputTest, TheFirstFrameHandlerRunsOnceAfterTheFirstDeliveredFrame) {
    Recorder recorder;
    auto output = recorder.output();
    CaptureSample unready = screenSample(1);
    unready.dataReady = false;
    output->didOutputSample(unready, CaptureOutputType::screen);
    EXPECT_TRUE(recorder.firstFrameAt.empty());
    for (double t : {1.0, 2.0, 3.0}) output->didOutputSample(screenSample(t), CaptureOutputType::screen);
    EXPECT_EQ(recorder.firstFrameAt, std::vector<std::size_t>{1});  // after the handler saw frame one
    EXPECT_EQ(recorder.frames.size(), 3U);
}

TEST(CaptureOutputTest, TheStopIsPassedOnAtMostOnceAndNeverAfterRetiring) {
    Recorder recorder;
    auto output = recorder.output();
    output->didStopWithError(std::make_exception_ptr(std::runtime_error("first")));
    output->didStopWithError(std::make_exception_ptr(std::runtime_error("second")));
    EXPECT_EQ(recorder.stops, std::vector<std::string>{"first"});
    EXPECT_FALSE(output->stopNotificationActive());

    Recorder other;
    auto retired = other.output();
    retired->retire();
    retired->didStopWithError(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_TRUE(other.stops.empty());
    EXPECT_FALSE(retired->epoch()->isActive());
}

}  // namespace
}  // namespace lumorra::host
