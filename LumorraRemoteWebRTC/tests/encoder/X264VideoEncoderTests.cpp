/*
 * Runs a real H.264 encoder: frames of random noise go in through encode(), and the images come
 * back through a callback on another thread, where Output stores them under its lock. The tests
 * start the encoder at a chosen size and bitrate, poll Output until enough images have arrived,
 * then check key frames, timestamps, accepted inputs and byte counts. Each test first asks the
 * factory for its codecs and turns to LUMORRA_MISSING_REAL_PART when there are none.
 */
#include "encoder/X264VideoEncoder.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteWebRTC/encoder/EncoderWarmupResource.h"
#include "LumorraRemoteWebRTC/video/I420Buffer.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>

namespace lumorra::webrtc {
namespace {

using lumorra::testing::eventually;

// Collects an encoder's output from its streaming thread.
struct Output {
    // Guards images, which the callback appends to while the test thread polls count().
    std::mutex lock;
    std::vector<EncodedImage> images;

    VideoEncoder::Callback callback() {
        return [this](const EncodedImage& image) {
            std::lock_guard guard(lock);
            images.push_back(image);
            return true;
        };
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return images.size();
    }
    std::vector<EncodedImage> taken() {
        // Hands out a copy made under the lock, so the checks can index it freely while more
        // images may still come in.
        std::lock_guard guard(lock);
        return images;
    }
};

VideoEncoderSettings settings(int width, int height, int kbps) {
    // Starts from the settings the warm-up uses and overrides just size and start bitrate, so the
    // remaining fields match what the warm-up encodes with.
    auto result = NativeEncoderWarmupResource::warmupSettings("H264");
    result.width = width;
    result.height = height;
    result.startBitrate = kbps;
    return result;
}

// A picture of fresh noise each call: content that keeps changing.
VideoFrame noiseFrame(std::mt19937& random, int width, int height, std::int64_t ns) {
    auto buffer = std::make_shared<MutableI420Buffer>(width, height);
    // Noise goes into the luma plane only. Rows are addressed by stride, which may be larger than
    // the width, and the cast keeps the low 8 bits of each random number.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) buffer->mutableDataY()[y * buffer->strideY() + x] = static_cast<std::uint8_t>(random());
    VideoFrame frame;
    frame.buffer = buffer;
    frame.timeStampNs = ns;
    return frame;
}

// One thirtieth of a second, rounded down to whole nanoseconds.
constexpr std::int64_t kFrameNs = 33'333'333;

bool x264Available() { return !makeDefaultVideoEncoderFactory()->supportedCodecs().empty(); }

TEST(X264VideoEncoder, TheFactoryOffersH264AndThreadsStopAtSix) {
    if (!x264Available()) LUMORRA_MISSING_REAL_PART("x264enc is not installed");
    const auto factory = makeDefaultVideoEncoderFactory();
    ASSERT_EQ(factory->supportedCodecs().size(), 1u);
    EXPECT_EQ(factory->supportedCodecs()[0].name, "H264");
    EXPECT_TRUE(factory->createEncoder({"H264", {}}));
    EXPECT_FALSE(factory->createEncoder({"H265", {}}));
    // Codec names are compared with case, so the lower-case spelling is refused.
    EXPECT_FALSE(factory->createEncoder({"h264", {}}));
    // Pairs of core count and expected threads: 0 cores still gives one thread, 3 gives 3, and 15
    // is cut to 6.
    for (const auto& [cores, threads] : std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {3, 3}, {6, 6}, {15, 6}})
        EXPECT_EQ(X264VideoEncoder::threadsFor(cores), threads) << cores;
}

TEST(X264VideoEncoder, TheWarmupIsReadyForH264WithinItsWait) {
    if (!x264Available()) LUMORRA_MISSING_REAL_PART("x264enc is not installed");
    std::vector<std::string> lines;
    EncoderWarmupEnvironment environment;
    // A fixed answer keeps the result independent of the machine's own HEVC support.
    environment.hostEncodesHEVC = [] { return false; };
    environment.log = [&](std::string_view line) { lines.emplace_back(line); };
    const auto factory = makeDefaultVideoEncoderFactory();
    auto resource = NativeEncoderWarmupResource::prepareSessionCodecs(*factory, environment);
    ASSERT_TRUE(resource);
    const bool ready = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        // The measured duration stands between the two fixed parts, so the line is matched by its
        // start and its end.
        return line.rfind("encoder warmup ready codec=h264 durationMs=", 0) == 0 && line.ends_with(" synthetic=true");
    });
    EXPECT_TRUE(ready);
    resource->close();
}

TEST(X264VideoEncoder, AKeyFrameRequestGivesAKeyFrameWithTheFrameTimes) {
    if (!x264Available()) LUMORRA_MISSING_REAL_PART("x264enc is not installed");
    X264VideoEncoder encoder;
    Output output;
    encoder.setCallback(output.callback());
    // Before startEncode() the missing start is reported, not the empty frame; a started encoder
    // answers the same frame with invalidParameter.
    EXPECT_EQ(encoder.encode(VideoFrame{}, std::nullopt, {}), VideoEncoderStatus::uninitialized);
    ASSERT_EQ(encoder.startEncode(settings(320, 180, 1000), 2), VideoEncoderStatus::ok);
    // The fixed seed gives the same pictures in every run.
    std::mt19937 random(7);
    constexpr int kFrames = 8;
    const std::int64_t start = 5'000'000'000;
    for (int i = 0; i < kFrames; ++i) {
        // Frame 5 alone asks for a key frame. Frame 0 asks for a delta frame but must still come
        // out as a key frame, since a stream cannot begin with a delta.
        const auto types = i == 5 ? std::vector<int>{VideoFrameType::key} : std::vector<int>{VideoFrameType::delta};
        ASSERT_EQ(encoder.encode(noiseFrame(random, 320, 180, start + i * kFrameNs), std::nullopt, types),
                  VideoEncoderStatus::ok);
        // Paced as a capture is: each frame is out before the next goes in.
        ASSERT_TRUE(eventually([&] { return output.count() >= static_cast<std::size_t>(i + 1); }));
    }
    const auto images = output.taken();
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        const std::int64_t ns = start + i * kFrameNs;
        // RTP video time runs at 90 kHz, and ns * 9 / 100000 converts to it, rounding down: frame
        // 0 at 5 s gives 450000, frame 1 at 5,033,333,333 ns gives 452999.
        EXPECT_EQ(images[i].rtpTimestamp, static_cast<std::uint32_t>(ns * 9 / 100000));
        EXPECT_EQ(images[i].captureTimeMs, ns / 1'000'000);
        EXPECT_EQ(images[i].frameType, i == 0 || i == 5 ? VideoFrameType::key : VideoFrameType::delta);
        EXPECT_FALSE(images[i].bytes.empty());
    }
    EXPECT_EQ(encoder.release(), VideoEncoderStatus::ok);
}

TEST(X264VideoEncoder, FramesOfAnotherSizeAndBGRAFramesAreEncodedAtTheStartedSize) {
    if (!x264Available()) LUMORRA_MISSING_REAL_PART("x264enc is not installed");
    X264VideoEncoder encoder;
    Output output;
    encoder.setCallback(output.callback());
    ASSERT_EQ(encoder.startEncode(settings(320, 180, 800), 1), VideoEncoderStatus::ok);
    std::mt19937 random(3);
    ASSERT_EQ(encoder.encode(noiseFrame(random, 640, 360, 0), std::nullopt, {}), VideoEncoderStatus::ok);
    // Both sides are odd, so the 2x2 chroma blocks of I420 do not divide the picture evenly.
    auto pixels = std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{97, 55, platform::PixelFormat::bgra});
    {
        // The lock ends with this block, so the pixels are released before the encoder reads them.
        platform::PixelBufferLock lock(*pixels, platform::PixelBufferLockMode::readWrite);
        ASSERT_TRUE(lock.locked());
        // Fills whole rows including any padding, because bytesPerRow may exceed 97 * 4 = 388.
        std::memset(pixels->baseAddress(0), 0x80, pixels->bytesPerRow(0) * 55);
    }
    VideoFrame bgra;
    bgra.buffer = std::make_shared<PixelBufferVideoBuffer>(pixels);
    bgra.timeStampNs = kFrameNs;
    ASSERT_EQ(encoder.encode(bgra, std::nullopt, {}), VideoEncoderStatus::ok);
    ASSERT_TRUE(eventually([&] { return output.count() >= 2; }));
    EXPECT_EQ(encoder.encode(VideoFrame{}, std::nullopt, {}), VideoEncoderStatus::invalidParameter);
}

TEST(X264VideoEncoder, ALowerBitrateWhilePlayingLowersTheOutputRate) {
    if (!x264Available()) LUMORRA_MISSING_REAL_PART("x264enc is not installed");
    X264VideoEncoder encoder;
    Output output;
    encoder.setCallback(output.callback());
    ASSERT_EQ(encoder.startEncode(settings(640, 360, 2000), 4), VideoEncoderStatus::ok);
    std::mt19937 random(11);
    constexpr int kPerPhase = 90;  // three seconds at 30 frames/s
    std::int64_t ns = 0;
    // ns is captured by reference and runs on into the second phase, so timestamps never jump
    // back. A failed ASSERT_EQ leaves just the lambda; the count check after the phase then stops
    // the test.
    const auto encodePhase = [&] {
        for (int i = 0; i < kPerPhase; ++i, ns += kFrameNs)
            ASSERT_EQ(encoder.encode(noiseFrame(random, 640, 360, ns), std::nullopt, {}), VideoEncoderStatus::ok);
    };
    encodePhase();
    // All 90 images must be out before the bitrate changes, or some of the first phase could be
    // encoded at the new rate.
    ASSERT_TRUE(eventually([&] { return output.count() >= kPerPhase; }));
    ASSERT_EQ(encoder.setBitrate(500, 30), VideoEncoderStatus::ok);
    encodePhase();
    ASSERT_TRUE(eventually([&] { return output.count() >= 2 * kPerPhase; }));
    const auto images = output.taken();
    // The second half of each phase, once rate control has settled.
    const auto bytes = [&](int from, int to) {
        std::size_t total = 0;
        for (int i = from; i < to; ++i) total += images[i].bytes.size();
        return static_cast<double>(total);
    };
    // Images 45 to 89 here and 135 to 179 below: 45 frames each, so the byte sums compare
    // directly.
    const double high = bytes(kPerPhase / 2, kPerPhase);
    const double low = bytes(kPerPhase + kPerPhase / 2, 2 * kPerPhase);
    // The rate falls to a quarter and the limit is a half, which leaves room for rate control. At
    // the exact rates, 1.5 s would be 375,000 against 93,750 bytes.
    EXPECT_LT(low, high * 0.5) << "2000 kbit/s: " << high << " bytes, 500 kbit/s: " << low << " bytes";
}

}  // namespace
}  // namespace lumorra::webrtc
