#include "LumorraRemoteWebRTC/video/WebRTCFrameSink.h"

#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"
#include "LumorraRemoteWebRTC/video/RemoteVideoFrameMarker.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <limits>
#include <optional>

namespace lumorra::webrtc {
namespace {

VideoFrame i420Frame(int width, int height, std::int64_t timestampNs = 0, std::uint32_t rtp = 0) {
    VideoFrame frame;
    frame.buffer = std::make_shared<MutableI420Buffer>(width, height);
    frame.timeStampNs = timestampNs;
    frame.timeStamp = rtp;
    return frame;
}

// The sink's queue runs on a context only the test drives, so what the pump holds before a drain is exact.
class FrameSink : public ::testing::Test {
protected:
    void drain() {
        context.restart();
        context.run();
    }
    std::vector<std::uint64_t> ids() const {
        std::vector<std::uint64_t> out;
        for (const auto& frame : handled) out.push_back(frame.metadata.frameId);
        return out;
    }

    core::asio::io_context context;
    std::vector<WebRTCDecodedVideoFrame> handled;
    std::vector<std::string> lines;
    std::vector<platform::PixelBufferSpec> allocations;
    int failAllocations = 0;
    std::int64_t now = 5'000'000'000;
    std::optional<WebRTCFrameSink> sink{
        std::in_place,
        nullptr,
        [this](WebRTCDecodedVideoFrame frame) { handled.push_back(std::move(frame)); },
        context.get_executor(),
        [this] { return now; },
        [this](std::string_view line) { lines.emplace_back(line); },
        [this](const platform::PixelBufferSpec& spec) -> std::shared_ptr<platform::PixelBuffer> {
            allocations.push_back(spec);
            if (failAllocations > 0) {
                --failAllocations;
                return nullptr;
            }
            return std::make_shared<platform::PixelBuffer>(spec);
        }};
};

TEST_F(FrameSink, NumbersEveryRenderedFrameSoGapsShowTheDrops) {
    sink->renderFrame(i420Frame(64, 64));
    drain();
    sink->renderFrame(i420Frame(64, 64));
    sink->renderFrame(i420Frame(64, 64));
    drain();
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(sink->droppedFrames(), 1);

    sink->setNextFrameIdForTesting(std::numeric_limits<std::uint64_t>::max());
    sink->renderFrame(i420Frame(64, 64));
    drain();
    sink->renderFrame(i420Frame(64, 64));
    drain();
    EXPECT_EQ(ids().back(), 0u) << "wraps after the largest identifier";
    EXPECT_EQ(ids()[2], std::numeric_limits<std::uint64_t>::max());
    sink->renderFrame(VideoFrame{});
    drain();
    EXPECT_EQ(handled.size(), 4u) << "a frame without a picture is ignored";
}

TEST_F(FrameSink, FillsTheMetadataOfEachFrame) {
    sink->renderFrame(i420Frame(320, 180, -5, 0xFFFFFFFEu));
    drain();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].metadata, (protocol::RemoteDecodedFrame{1, 320, 180, 0, 0xFFFFFFFEu, 5'000'000'000}))
        << "a negative time stamp gives 0";
    sink->renderFrame(i420Frame(320, 180, 7'000, 9));
    drain();
    EXPECT_EQ(handled[1].metadata.renderTimestampNs, 7'000u);
    ASSERT_TRUE(handled[1].pixelBuffer);
    EXPECT_EQ(handled[1].pixelBuffer->format(), platform::PixelFormat::yuv420FullRange);
    EXPECT_EQ(handled[1].markerToken, std::nullopt);
}

TEST_F(FrameSink, DropsAnI420FrameOfInconsistentGeometry) {
    struct Case {
        const char* name;
        I420Geometry geometry;
        bool converted;
    };
    const Case cases[] = {
        {"641 wide needs chroma width 321", {641, 360, 321, 180, 641, 321, 321}, true},
        {"a chroma width of 320 is dropped", {641, 360, 320, 180, 641, 320, 320}, false},
        {"a chroma height too small is dropped", {640, 361, 320, 180, 640, 320, 320}, false},
        {"padded strides are fine", {640, 360, 320, 180, 704, 384, 384}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handled.clear();
        VideoFrame frame;
        frame.buffer = std::make_shared<MutableI420Buffer>(c.geometry);
        sink->renderFrame(frame);
        drain();
        EXPECT_EQ(handled.size(), c.converted ? 1u : 0u);
    }
}

TEST_F(FrameSink, RebuildsThePoolOnEverySizeChangeAndRetriesAFailedOne) {
    for (auto [w, h] : {std::pair{1280, 720}, {1280, 720}, {1920, 1080}, {1280, 720}}) {
        sink->renderFrame(i420Frame(w, h));
        drain();
        handled.clear();  // the handler lets go of every buffer
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> sizes;
    for (const auto& spec : allocations) sizes.emplace_back(spec.width, spec.height);
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;
    for (auto size : {std::pair<std::int64_t, std::int64_t>{1280, 720}, {1920, 1080}, {1280, 720}})
        expected.insert(expected.end(), 4, size);
    EXPECT_EQ(sizes, expected) << "four buffers per pool, two rebuilds";

    allocations.clear();
    failAllocations = 1;
    sink->renderFrame(i420Frame(640, 360));
    drain();
    EXPECT_TRUE(handled.empty()) << "a failed pool drops the frame";
    sink->renderFrame(i420Frame(640, 360));
    drain();
    EXPECT_EQ(handled.size(), 1u) << "and the next frame tries again";
    EXPECT_EQ(allocations.size(), 5u);
}

TEST_F(FrameSink, AConsumerHoldingEveryBufferMakesTheNextFrameDropUntilItLetsOne) {
    for (int i = 0; i < 5; ++i) {
        sink->renderFrame(i420Frame(320, 240));
        drain();
    }
    ASSERT_EQ(handled.size(), 4u) << "the fifth frame finds every buffer held";
    handled.erase(handled.begin());
    sink->renderFrame(i420Frame(320, 240));
    drain();
    EXPECT_EQ(handled.size(), 4u);
    EXPECT_EQ(handled.back().metadata.frameId, 6u);
    EXPECT_EQ(allocations.size(), 4u) << "no buffer beyond the threshold";
}

TEST_F(FrameSink, TheFirstOfSetSizeAndRenderFrameWritesTheOnlyLine) {
    sink->setSize(1920, 1080);
    sink->renderFrame(i420Frame(64, 64));
    sink->setSize(1280, 720);
    EXPECT_EQ(lines, std::vector<std::string>{"sink setSize 1920.0x1080.0"});

    lines.clear();
    sink.emplace(nullptr, [](WebRTCDecodedVideoFrame) {}, context.get_executor(), [this] { return now; },
                 [this](std::string_view line) { lines.emplace_back(line); });
    sink->renderFrame(i420Frame(64, 48));
    sink->setSize(64, 48);
    EXPECT_EQ(lines, std::vector<std::string>{"sink buffer type: MutableI420Buffer w=64 h=48"});
    drain();
}

TEST_F(FrameSink, AMarkedFrameArrivesWithItsTokenAndIsNotDisplacedByAPlainOne) {
    VideoFrame marked = i420Frame(640, 360);
    ASSERT_TRUE(RemoteVideoFrameMarker::write(0xC0FFEE01u, static_cast<MutableI420Buffer&>(*marked.buffer)));
    sink->renderFrame(marked);
    sink->renderFrame(i420Frame(640, 360));
    drain();
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_EQ(handled[0].markerToken, 0xC0FFEE01u);
    EXPECT_EQ(handled[1].markerToken, std::nullopt);
}

TEST_F(FrameSink, ADecoderPixelBufferPassesThroughUnchanged) {
    auto decoded = std::make_shared<platform::PixelBuffer>(
        platform::PixelBufferSpec{640, 360, platform::PixelFormat::yuv420FullRange});
    VideoFrame frame;
    frame.buffer = std::make_shared<PixelBufferVideoBuffer>(decoded);
    sink->renderFrame(frame);
    drain();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].pixelBuffer, decoded);
    EXPECT_TRUE(allocations.empty());
}

}  // namespace
}  // namespace lumorra::webrtc
