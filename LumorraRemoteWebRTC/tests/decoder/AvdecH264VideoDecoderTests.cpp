#include "decoder/AvdecH264VideoDecoder.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteWebRTC/encoder/VideoEncoderFactory.h"
#include "LumorraRemoteWebRTC/video/I420Buffer.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace lumorra::webrtc {
namespace {

using lumorra::testing::eventually;

struct Nal {
    int type = 0;
    std::vector<std::uint8_t> bytes;  // with its start code
};

// The NAL units of a byte stream, each with the start code before it.
std::vector<Nal> nalUnits(const EncodedBytes& stream) {
    const std::uint8_t* b = stream.data();
    const std::size_t size = stream.size();
    std::vector<std::size_t> starts;  // of each start code
    for (std::size_t i = 0; i + 3 <= size; ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            starts.push_back(i > 0 && b[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<Nal> units;
    for (std::size_t n = 0; n < starts.size(); ++n) {
        const std::size_t end = n + 1 < starts.size() ? starts[n + 1] : size;
        const std::size_t header = starts[n] + (b[starts[n] + 2] == 1 ? 3 : 4);
        units.push_back({b[header] & 0x1f, std::vector<std::uint8_t>(b + starts[n], b + end)});
    }
    return units;
}

// BGRA bands of four colours from top to bottom, so that a part of the picture left out shows in its rows.
VideoFrame bandedFrame(int width, int height) {
    static constexpr std::uint8_t bands[4][4] = {{40, 200, 90, 255}, {230, 30, 60, 255}, {20, 20, 20, 255}, {250, 250, 250, 255}};
    auto pixels = std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{width, height, platform::PixelFormat::bgra});
    platform::PixelBufferLock lock(*pixels, platform::PixelBufferLockMode::readWrite);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(pixels->baseAddress(0) + y * pixels->bytesPerRow(0) + 4 * x, bands[y * 4 / height], 4);
    VideoFrame frame;
    frame.buffer = std::make_shared<PixelBufferVideoBuffer>(pixels);
    return frame;
}

// The host's own encoder cuts a picture of 720 rows into a slice per thread, and rtph264pay with
// config-interval -1 puts the parameter sets again before every IDR slice. The decoder must still
// give one whole picture for it, in the colour space the host converted it in (BT.601, video range),
// which at this size is not the caps' default.
TEST(AvdecH264VideoDecoder, AKeyFrameOfSlicesWithTheParametersBeforeEachDecodesWholeInTheHostsColourSpace) {
    if (!AvdecH264VideoDecoder::available()) LUMORRA_MISSING_REAL_PART("avdec_h264 is not installed");
    const auto encoders = makeDefaultVideoEncoderFactory();
    if (encoders->supportedCodecs().empty()) LUMORRA_MISSING_REAL_PART("x264enc is not installed");
    constexpr int width = 1280, height = 720;
    const VideoFrame source = bandedFrame(width, height);

    std::mutex lock;
    std::vector<EncodedImage> encoded;
    auto encoder = encoders->createEncoder({"H264", {}});
    encoder->setCallback([&](const EncodedImage& image) {
        std::scoped_lock held(lock);
        encoded.push_back(image);
        return true;
    });
    VideoEncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.startBitrate = 4000;
    settings.maxFramerate = 30;
    ASSERT_EQ(encoder->startEncode(settings, 4), VideoEncoderStatus::ok);
    ASSERT_EQ(encoder->encode(source, std::nullopt, {VideoFrameType::key}), VideoEncoderStatus::ok);
    ASSERT_TRUE(eventually([&] {
        std::scoped_lock held(lock);
        return !encoded.empty();
    }));
    encoder->release();

    // The access unit as rtph264pay sends it.
    const auto units = nalUnits(encoded.front().bytes);
    std::vector<std::uint8_t> parameters, unit;
    for (const auto& nal : units)
        if (nal.type == 7 || nal.type == 8) parameters.insert(parameters.end(), nal.bytes.begin(), nal.bytes.end());
    int slices = 0;
    for (const auto& nal : units) {
        if (nal.type == 5 && slices++ > 0) unit.insert(unit.end(), parameters.begin(), parameters.end());
        unit.insert(unit.end(), nal.bytes.begin(), nal.bytes.end());
    }
    ASSERT_GE(slices, 2) << "the encoder made one slice: nothing to join";

    std::vector<VideoFrame> decoded;
    AvdecH264VideoDecoder decoder;
    decoder.setCallback([&](const VideoFrame& frame) {
        std::scoped_lock held(lock);
        decoded.push_back(frame);
    });
    ASSERT_EQ(decoder.startDecode(4), VideoDecoderStatus::ok);
    EncodedImage image;
    image.bytes = EncodedBytes(std::move(unit));
    image.frameType = VideoFrameType::key;
    ASSERT_EQ(decoder.decode(image, false, std::nullopt, 0), VideoDecoderStatus::ok);
    ASSERT_TRUE(eventually([&] {
        std::scoped_lock held(lock);
        return !decoded.empty();
    }));
    std::scoped_lock held(lock);
    const auto picture = decoded.front().buffer->toI420();
    const auto expected = source.buffer->toI420();
    ASSERT_TRUE(picture && expected);
    ASSERT_EQ(picture->width(), width);
    ASSERT_EQ(picture->height(), height);
    for (int y = 0; y < height; y += 4) {
        // Away from the bands' edges, which the coding blurs.
        if (y % (height / 4) < 16 || y % (height / 4) >= height / 4 - 16) continue;
        const int x = (y * 7) % width;
        ASSERT_LE(std::abs(picture->dataY()[y * picture->strideY() + x] - expected->dataY()[y * expected->strideY() + x]), 4)
            << "row " << y;
        ASSERT_LE(std::abs(picture->dataU()[y / 2 * picture->strideU() + x / 2] -
                           expected->dataU()[y / 2 * expected->strideU() + x / 2]), 4)
            << "row " << y;
    }
    EXPECT_EQ(decoded.front().colorSpace, (VideoColorSpace{VideoColorSpace::Matrix::bt601, VideoColorSpace::Range::video}));
    decoder.release();
}

}  // namespace
}  // namespace lumorra::webrtc
