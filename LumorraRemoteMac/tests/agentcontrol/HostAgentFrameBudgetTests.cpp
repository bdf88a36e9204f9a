#include "LumorraRemoteMac/agentcontrol/FrameCounter.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrame.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameBudget.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFrameError.h"

#include "LumorraCore/text/Base64.h"
#include "AgentFrameTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace lumorra::host {
namespace {

using testing_pictures::faultOf;

namespace Budget = HostAgentFrameBudget;

struct EncodeCall {
    int width = 0;
    int height = 0;
    double quality = 0;
};

// Records every encoding asked for and answers a JPEG of the given size, or none.
struct RecordingEncoder {
    std::vector<EncodeCall> calls;
    std::function<std::optional<std::size_t>(const EncodeCall&)> size;

    Budget::JpegEncoder function() {
        return [this](const HostCoverImage& image, double quality) -> std::optional<std::vector<std::uint8_t>> {
            calls.push_back({image.width, image.height, quality});
            std::optional<std::size_t> bytes = size(calls.back());
            if (!bytes) return std::nullopt;
            return std::vector<std::uint8_t>(*bytes, 0);
        };
    }
};

TEST(HostAgentFrameBudgetTest, PlanAndClampTables) {
    struct Row {
        std::int64_t width, height, maxEdge, planWidth, planHeight;
    };
    for (const Row& row : std::vector<Row>{{2880, 1800, 1440, 1440, 900},
                                           {1000, 3, 800, 800, 2},
                                           {3, 1000, 800, 2, 800},
                                           {1280, 800, 1440, 1280, 800},
                                           {1440, 900, 1440, 1440, 900},
                                           {3, 1, 1, 1, 1},
                                           {0, 0, 800, 0, 0}}) {
        EXPECT_EQ(Budget::plan(row.width, row.height, row.maxEdge),
                  std::make_pair(row.planWidth, row.planHeight))
            << row.width << "x" << row.height << " @" << row.maxEdge;
    }
    EXPECT_EQ(Budget::clampedMaxEdge(std::nullopt), 1440);
    EXPECT_EQ(Budget::clampedMaxEdge(100), 800);
    EXPECT_EQ(Budget::clampedMaxEdge(5000), 1600);
    EXPECT_EQ(Budget::clampedMaxEdge(1200), 1200);
    EXPECT_EQ(Budget::clampedMaxEdge(-7), 800);
    const std::vector<double> qualities = Budget::qualities();
    ASSERT_EQ(qualities.size(), 4u);
    EXPECT_DOUBLE_EQ(qualities[0], 0.72);
    EXPECT_DOUBLE_EQ(qualities[3], 0.36864);
}

TEST(HostAgentFrameBudgetTest, APictureThatNeverFitsShrinksSixTimesFromTheOneGrab) {
    RecordingEncoder encoder;
    encoder.size = [](const EncodeCall&) { return Budget::maxBytes + 1; };
    const platform::BGRAPicture picture = testing_pictures::gradient(2880, 1800);
    EXPECT_EQ(faultOf([&] { Budget::encode(picture, 1440, encoder.function()); }), HostAgentFrameFault::frameTooLarge);
    ASSERT_EQ(encoder.calls.size(), 24u);
    std::vector<int> edges;
    for (std::size_t i = 0; i < encoder.calls.size(); i += 4) edges.push_back(encoder.calls[i].width);
    EXPECT_EQ(edges, (std::vector<int>{1440, 1152, 922, 738, 590, 472}));
    EXPECT_EQ(encoder.calls[4].height, 720);
    EXPECT_DOUBLE_EQ(encoder.calls[1].quality, 0.576);
}

TEST(HostAgentFrameBudgetTest, TheFirstEncodingWithinTheBudgetIsTaken) {
    RecordingEncoder encoder;
    // Nothing at the first quality, too large at the second, one byte under at the third.
    encoder.size = [](const EncodeCall& call) -> std::optional<std::size_t> {
        if (call.quality > 0.7) return std::nullopt;
        if (call.quality > 0.5) return Budget::maxBytes + 1;
        return Budget::maxBytes;
    };
    const Budget::Encoded encoded = Budget::encode(testing_pictures::gradient(1280, 800), 1440, encoder.function());
    EXPECT_EQ(encoded.jpeg.size(), Budget::maxBytes);
    EXPECT_EQ(encoded.width, 1280);
    EXPECT_EQ(encoded.height, 800);
    EXPECT_EQ(encoder.calls.size(), 3u);
}

TEST(HostAgentFrameBudgetTest, APictureAlreadySmallIsEncodedAsItIsInRgb) {
    platform::BGRAPicture picture;
    picture.width = 2;
    picture.height = 1;
    picture.bytesPerRow = 12;  // padded rows
    picture.pixels = {10, 20, 30, 255, 40, 50, 60, 255, 0, 0, 0, 0};
    std::optional<HostCoverImage> seen;
    const Budget::JpegEncoder encoder = [&](const HostCoverImage& image, double) {
        seen = image;
        return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1});
    };
    Budget::encode(picture, 800, encoder);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->rgb, (std::vector<std::uint8_t>{30, 20, 10, 60, 50, 40}));
}

TEST(HostAgentFrameBudgetTest, AMalformedPictureFailsAsCaptureFailed) {
    const Budget::JpegEncoder encoder = [](const HostCoverImage&, double) {
        return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1});
    };
    platform::BGRAPicture shortRows = testing_pictures::gradient(4, 4);
    shortRows.bytesPerRow = 8;
    platform::BGRAPicture shortBytes = testing_pictures::gradient(4, 4);
    shortBytes.pixels.resize(20);
    for (const platform::BGRAPicture& picture : {shortRows, shortBytes, platform::BGRAPicture{}}) {
        EXPECT_EQ(faultOf([&] { Budget::encode(picture, 800, encoder); }), HostAgentFrameFault::captureFailed);
    }
}

TEST(HostAgentFrameBudgetTest, AGradientFitsAtTheFirstQualityWithTheHouseEncoder) {
    const Budget::Encoded encoded =
        Budget::encode(testing_pictures::gradient(2880, 1800), 1440, Budget::imageIOJPEG);
    EXPECT_EQ(encoded.width, 1440);
    EXPECT_EQ(encoded.height, 900);
    EXPECT_LE(encoded.jpeg.size(), Budget::maxBytes);
    EXPECT_EQ(encoded.jpeg, Budget::imageIOJPEG(*HostCoverCapture::resized(
                                 testing_pictures::rgb(testing_pictures::gradient(2880, 1800)), 1440, 900), 0.72));
}

TEST(HostAgentFrameTest, ErrorCodesIdsAndTheFrameObject) {
    EXPECT_EQ(HostAgentFrameError::caseName(HostAgentFrameFault::frameTooLarge), "frame_too_large");
    EXPECT_EQ(HostAgentFrameError::caseName(HostAgentFrameFault::displayLost), "display_lost");
    EXPECT_EQ(HostAgentFrameError::caseName(HostAgentFrameFault::captureFailed), "capture_failed");

    FrameCounter counter;
    EXPECT_EQ(counter.nextId(), "f_1");
    EXPECT_EQ(counter.nextId(), "f_2");
    std::vector<std::set<std::string>> ids(4);
    {
        std::vector<std::jthread> threads;
        for (auto& set : ids) {
            threads.emplace_back([&counter, &set] {
                for (int i = 0; i < 100; ++i) set.insert(counter.nextId());
            });
        }
    }
    std::set<std::string> all;
    for (const auto& set : ids) all.insert(set.begin(), set.end());
    EXPECT_EQ(all.size(), 400u);
    EXPECT_EQ(counter.nextId(), "f_403");

    HostAgentFrame frame{"f_9", 3, "1", 1'700'000'000'000, 640, 400, 2.25, {0xff, 0xd8, 0x00, 0xfb}, HostPoint{1.5, 2},
                         {HostRect{0, 1, 2, 3}}, true};
    const HostAgentFrame kept = frame.withoutPicture();
    EXPECT_TRUE(kept.jpeg.empty());
    HostAgentFrame same = kept;
    same.jpeg = frame.jpeg;
    EXPECT_EQ(same, frame);

    const nlohmann::json object = frame.object();
    EXPECT_EQ(object.size(), 12u);
    EXPECT_EQ(object["jpegBase64"], "/9gA+w==");
    EXPECT_EQ(object["bytes"], 4);
    EXPECT_EQ(object["cursor"], (nlohmann::json{{"x", 1.5}, {"y", 2.0}}));
    EXPECT_EQ(object["blockedRects"], nlohmann::json::parse(R"([{"x":0,"y":1,"width":2,"height":3}])"));
    EXPECT_EQ(object["epoch"], 3);
    EXPECT_EQ(object["capturedAt"], 1'700'000'000'000);
    EXPECT_EQ(object["pointsPerPixel"], 2.25);
    EXPECT_EQ(object["secureInput"], true);
    frame.cursor.reset();
    EXPECT_TRUE(frame.object()["cursor"].is_null());
}

}  // namespace
}  // namespace lumorra::host
