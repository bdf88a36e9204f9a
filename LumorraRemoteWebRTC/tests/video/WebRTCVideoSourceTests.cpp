#include "LumorraRemoteWebRTC/video/WebRTCVideoSource.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"
#include "LumorraRemoteWebRTC/video/WebRTCVideoSourceGeometry.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <array>
#include <cmath>
#include <condition_variable>
#include <limits>

namespace lumorra::webrtc {
namespace {

using lumorra::testing::eventually;
using Request = std::array<int, 3>;

// The platform source as the video source sees it: it records every format asked of it and every frame
// delivered, and can hold the delivery step inside its call.
class RecordingScreenSource final : public rtc::RtcVideoSource {
public:
    bool pushFrame(const rtc::RtcVideoFrame&) override { return false; }
    std::uint64_t framesPushed() const override { return 0; }

    void adaptOutputFormat(int width, int height, int fps) override {
        std::scoped_lock hold(mutex_);
        requests_.push_back({width, height, fps});
    }

    bool captureFrame(const VideoFrame& frame) override {
        const auto* picture = dynamic_cast<const PixelBufferVideoBuffer*>(frame.buffer.get());
        std::unique_lock hold(mutex_);
        captured_.push_back(picture ? picture->pixelBuffer().get() : nullptr);
        changed_.notify_all();
        changed_.wait(hold, [&] { return !held_; });
        return true;
    }

    void hold() {
        std::scoped_lock hold(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::scoped_lock hold(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    bool waitForCaptured(std::size_t count) {
        std::unique_lock hold(mutex_);
        return changed_.wait_for(hold, lumorra::testing::kHangBound, [&] { return captured_.size() >= count; });
    }
    std::vector<Request> requests() const {
        std::scoped_lock hold(mutex_);
        return requests_;
    }
    std::vector<const platform::PixelBuffer*> captured() const {
        std::scoped_lock hold(mutex_);
        return captured_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Request> requests_;
    std::vector<const platform::PixelBuffer*> captured_;
    bool held_ = false;
};

std::shared_ptr<platform::PixelBuffer> picture(int width, int height) {
    // Bi-planar 4:2:0 keeps the large sizes of the table small in memory.
    return std::make_shared<platform::PixelBuffer>(
        platform::PixelBufferSpec{width, height, platform::PixelFormat::yuv420FullRange});
}

class VideoSource : public ::testing::Test {
protected:
    ~VideoSource() override { platform->release(); }

    void push(int width, int height, bool fresh = true, bool replay = false) {
        source->push(picture(width, height), WebRTCVideoRotation::degrees0, ++timestamp, fresh, replay);
    }

    // First: the pool outlives everything that holds its executor.
    boost::asio::thread_pool pool{2};
    double now = 100;
    std::mutex linesLock;
    std::vector<std::string> lines;
    std::shared_ptr<RecordingScreenSource> platform = std::make_shared<RecordingScreenSource>();
    std::shared_ptr<OutboundFrameMarkerTracker> tracker =
        std::make_shared<OutboundFrameMarkerTracker>(8, std::make_shared<RemotePathTraceSlot>());
    std::int64_t timestamp = 0;
    std::unique_ptr<WebRTCVideoSource> source = std::make_unique<WebRTCVideoSource>(
        platform, tracker, pool.get_executor(), [this] { return now; },
        [this](std::string_view line) {
            std::scoped_lock hold(linesLock);
            lines.emplace_back(line);
        });
};

TEST(WebRTCVideoSourceGeometry, OutputSizeOfEdgeCases) {
    struct Case {
        const char* name;
        std::int64_t width, height;
        double scale;
        std::optional<std::int64_t> maximum;
        std::int64_t minimum;
        std::pair<std::int64_t, std::int64_t> output;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"a zero side is returned as it is", 0, 100, 4, 10, 0, {0, 100}},
        {"a negative side is returned as it is", -5, 10, 1, 2, 0, {-5, 10}},
        {"each side truncated on its own", 1001, 500, 1, 640, 0, {640, 319}},
        {"a side below 2 is raised to 2", 3, 1000, 1, 2, 0, {2, 2}},
        {"but never above the input's side", 1, 1000, 1, 10, 0, {1, 10}},
        {"an infinite scale counts as 1", 1000, 600, inf, std::nullopt, 0, {1000, 600}},
        {"a scale below 1 is raised to 1", 1000, 600, 0.5, std::nullopt, 0, {1000, 600}},
        {"the scale stops at 320", 500, 300, 2, std::nullopt, 0, {320, 192}},
        {"or at a smaller input's own edge", 300, 200, 2, std::nullopt, 0, {300, 200}},
        {"a negative minimum is no floor", 1000, 600, 1, 100, -1, {100, 60}},
        {"the minimum is held to the input", 1000, 600, 1, 100, 5000, {1000, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WebRTCVideoSourceGeometry::outputSize(c.width, c.height, c.scale, c.maximum, c.minimum), c.output);
    }
}

TEST_F(VideoSource, AsksThePlatformForTheOutputOnlyWhenItChanges) {
    struct Case {
        const char* name;
        std::function<void(WebRTCVideoSource&)> configure;
        std::vector<std::pair<int, int>> pushes;
        std::vector<Request> asked;
    };
    const Case cases[] = {
        {"capped at 1920, pushed twice", [](auto& s) { s.setMaximumDimension(1920); },
         {{3024, 1964}, {3024, 1964}}, {{1920, 1246, 60}}},
        {"under the cap", [](auto& s) { s.setMaximumDimension(1920); }, {{1280, 800}}, {{1280, 800, 60}}},
        {"cap 0", [](auto& s) { s.setMaximumDimension(0); }, {{1000, 500}}, {{2, 2, 60}}},
        {"cap 1", [](auto& s) { s.setMaximumDimension(1); }, {{1000, 500}}, {{2, 2, 60}}},
        {"the minimum wins over the cap",
         [](auto& s) {
             s.setMinimumDimension(1280);
             s.setMaximumDimension(960);
         },
         {{2560, 1440}}, {{1280, 720, 60}}},
        {"scale 4", [](auto& s) { s.setResolutionScale(4); }, {{1000, 600}}, {{320, 192, 60}}},
        {"scale 100 counts as 12", [](auto& s) { s.setResolutionScale(100); }, {{6000, 3000}}, {{500, 250, 60}}},
        {"a scale that is not a number counts as 1", [](auto& s) { s.setResolutionScale(std::nan("")); },
         {{1000, 600}}, {{1000, 600, 60}}},
        {"frame-rate limit 0", [](auto& s) { s.setFrameRateLimit(0); }, {{640, 360}}, {{640, 360, 1}}},
        {"frame-rate limit 240", [](auto& s) { s.setFrameRateLimit(240); }, {{640, 360}}, {{640, 360, 60}}},
        {"outside the platform's bounds: never passed on, never retried", [](auto&) {},
         {{8000, 4000}, {8000, 4000}, {1920, 1080}}, {{1920, 1080, 60}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform = std::make_shared<RecordingScreenSource>();
        source = std::make_unique<WebRTCVideoSource>(platform, tracker, pool.get_executor(), [this] { return now; },
                                                     [](std::string_view) {});
        c.configure(*source);
        for (const auto& [width, height] : c.pushes) {
            push(width, height);
            ASSERT_TRUE(platform->waitForCaptured(1));
        }
        EXPECT_EQ(platform->requests(), c.asked);
    }
}

TEST_F(VideoSource, ASizeChangeHandlerTakesTheRequestsInsteadOfThePlatform) {
    std::vector<Request> handled;
    source->setSizeChangeHandler([&](std::int64_t w, std::int64_t h, std::int64_t fps) {
        handled.push_back({int(w), int(h), int(fps)});
    });
    source->setMaximumDimension(960);
    push(1920, 1080);
    push(1920, 1080);
    EXPECT_EQ(handled, (std::vector<Request>{{960, 540, 60}}));
    EXPECT_TRUE(platform->requests().empty());
    EXPECT_DOUBLE_EQ(source->cappedResolutionScale(), 2.0);
}

TEST_F(VideoSource, SettersStoreWithinTheirBoundsAndRaiseTheRevisionOnlyOnAChange) {
    EXPECT_DOUBLE_EQ(source->cappedResolutionScale(), 1.0) << "nothing pushed yet: the scale itself";
    const auto revision = [&] { return source->demandSnapshot().revision; };
    source->setFrameRateLimit(240);
    EXPECT_EQ(source->frameRateLimit(), 60);
    EXPECT_EQ(revision(), 0u) << "240 is stored as the 60 already set";
    source->setFrameRateLimit(0);
    EXPECT_EQ(source->frameRateLimit(), 1);
    EXPECT_EQ(revision(), 1u);
    source->setFrameRateLimit(1);
    EXPECT_EQ(revision(), 1u);
    source->setMaximumDimension(1920);
    source->setMaximumDimension(1920);
    EXPECT_EQ(revision(), 2u);
    source->setMaximumDimension(std::nullopt);
    EXPECT_EQ(source->maximumDimension(), std::nullopt);
    EXPECT_EQ(revision(), 3u);
    source->setResolutionScale(1.0);
    EXPECT_EQ(revision(), 3u);
    source->setResolutionScale(2.0);
    EXPECT_EQ(revision(), 4u);
    source->setMinimumDimension(1280);
    EXPECT_EQ(source->minimumDimension(), 1280);
    source->setMinimumDimension(-5);
    EXPECT_EQ(source->minimumDimension(), 0);
    EXPECT_EQ(revision(), 4u) << "the minimum never raises it";
}

TEST_F(VideoSource, CountsContentPerRevisionAndEachFrameOnce) {
    push(100, 100);
    push(100, 100);
    EXPECT_EQ(source->demandSnapshot(), (WebRTCVideoSourceDemandSnapshot{2, 1, 0}));
    // The new size raises the revision before this frame's update is counted.
    push(200, 100);
    EXPECT_EQ(source->demandSnapshot(), (WebRTCVideoSourceDemandSnapshot{3, 2, 2}));
    now = 102;
    push(200, 100, false, false);
    now = 103;
    push(200, 100, true, true);
    EXPECT_EQ(source->demandSnapshot(), (WebRTCVideoSourceDemandSnapshot{4, 2, 2}))
        << "a replay with new content adds an update";
    const RemoteSourceProgress progress = source->progress();
    EXPECT_EQ(progress.freshTotal, 3);
    EXPECT_EQ(progress.replayTotal, 1);
    EXPECT_EQ(progress.unconfirmedTotal, 1);
    EXPECT_EQ(progress.lastFreshAt, 100.0) << "only fresh frames that are no replay move it";

    now = 100.5;
    const auto fields = source->diagnosticFields();
    EXPECT_EQ(fields.at("freshTotal"), "3");
    EXPECT_EQ(fields.at("replayTotal"), "1");
    EXPECT_EQ(fields.at("unconfirmedTotal"), "1");
    EXPECT_EQ(fields.at("freshAgeMs"), "500.0");
    EXPECT_TRUE(fields.contains("sourceDroppedTotal"));
    EXPECT_EQ(fields.at("encoderInputTotal"), "0") << "the tracker's fields are merged in";
}

TEST(RemoteSourceProgress, FieldsGiveTheFreshAgeOnlyOnceKnownAndNeverNegative) {
    RemoteSourceProgress progress;
    EXPECT_EQ(progress.fields(5), (std::map<std::string, std::string>{
                                      {"freshTotal", "0"}, {"replayTotal", "0"}, {"unconfirmedTotal", "0"}}));
    progress.count(true, false, 2.0);
    EXPECT_EQ(progress.fields(2.0165).at("freshAgeMs"), "16.50000000000018") << "the shortest form that reads back";
    EXPECT_EQ(progress.fields(1.0).at("freshAgeMs"), "0.0");
}

TEST(WebRTCVideoRotation, ExactlyTheFourQuarterTurns) {
    const std::pair<int, std::optional<WebRTCVideoRotation>> cases[] = {
        {0, WebRTCVideoRotation::degrees0},    {90, WebRTCVideoRotation::degrees90},
        {180, WebRTCVideoRotation::degrees180}, {270, WebRTCVideoRotation::degrees270},
        {45, std::nullopt},                     {360, std::nullopt},
        {-90, std::nullopt},
    };
    for (const auto& [degrees, rotation] : cases) EXPECT_EQ(webRTCVideoRotation(degrees), rotation) << degrees;
}

TEST_F(VideoSource, OnlyTheNewestOfTheMarkedFramesWaitingIsRegisteredAndDelivered) {
    platform->hold();
    auto first = picture(640, 360);
    source->push(first, WebRTCVideoRotation::degrees0, 1, true, false, 1u, [](std::uint32_t) {});
    ASSERT_TRUE(platform->waitForCaptured(1));  // the consumer is busy with it
    std::vector<std::shared_ptr<platform::PixelBuffer>> waiting;
    for (std::uint32_t token = 2; token <= 4; ++token) {
        waiting.push_back(picture(640, 360));
        source->push(waiting.back(), WebRTCVideoRotation::degrees0, token, true, false, token, [](std::uint32_t) {});
    }
    EXPECT_FALSE(tracker->takeRegistration(waiting[2].get())) << "not registered while it waits";
    platform->release();
    ASSERT_TRUE(platform->waitForCaptured(2));
    ASSERT_TRUE(eventually([&] { return tracker->pendingCount() == 2; }));
    EXPECT_EQ(platform->captured(), (std::vector<const platform::PixelBuffer*>{first.get(), waiting[2].get()}));
    EXPECT_FALSE(tracker->takeRegistration(waiting[0].get()));
    EXPECT_FALSE(tracker->takeRegistration(waiting[1].get()));
    const auto newest = tracker->takeRegistration(waiting[2].get());
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->token, 4u);
    EXPECT_EQ(source->diagnosticFields().at("sourceDroppedTotal"), "2");
}

TEST_F(VideoSource, AnUnmarkedFrameAfterAWaitingMarkedOneIsDeliveredAfterIt) {
    platform->hold();
    auto busy = picture(640, 360);
    auto marked = picture(640, 360);
    auto plain = picture(640, 360);
    source->push(busy, WebRTCVideoRotation::degrees0, 1, true, false);
    ASSERT_TRUE(platform->waitForCaptured(1));
    source->push(marked, WebRTCVideoRotation::degrees90, 2, true, false, 7u, [](std::uint32_t) {});
    source->push(plain, WebRTCVideoRotation::degrees0, 3, true, false);
    platform->release();
    ASSERT_TRUE(platform->waitForCaptured(3));
    EXPECT_EQ(platform->captured(),
              (std::vector<const platform::PixelBuffer*>{busy.get(), marked.get(), plain.get()}));
    EXPECT_EQ(tracker->pendingCount(), 1u) << "only the marked frame is registered";
}

TEST_F(VideoSource, LogsTheFirstAndEveryHundredthSubmission) {
    for (int i = 0; i < 250; ++i) push(64, 64);
    std::scoped_lock hold(linesLock);
    ASSERT_EQ(lines.size(), 3u);
    const char* prefixes[] = {"videoSource push #1 dropped=", "videoSource push #100 dropped=",
                              "videoSource push #200 dropped="};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(lines[i].starts_with(prefixes[i])) << lines[i];
}

}  // namespace
}  // namespace lumorra::webrtc
