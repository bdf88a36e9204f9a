#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteWebRTC/video/I420Buffer.h"

#include <libyuv/convert.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace lumorra::webrtc {
namespace {

using platform::PixelBuffer;
using platform::PixelBufferLock;
using platform::PixelBufferLockMode;
using platform::PixelBufferSpec;
using platform::PixelFormat;

std::shared_ptr<PixelBuffer> noise(PixelFormat format, int width, int height) {
    auto buffer = std::make_shared<PixelBuffer>(PixelBufferSpec{width, height, format});
    PixelBufferLock lock(*buffer, PixelBufferLockMode::readWrite);
    std::mt19937 random(7);
    for (std::size_t plane = 0; plane < buffer->planeCount(); ++plane) {
        const std::size_t bytes = buffer->bytesPerRow(plane) * static_cast<std::size_t>(buffer->planeHeight(plane));
        for (std::size_t i = 0; i < bytes; ++i) buffer->baseAddress(plane)[i] = static_cast<std::uint8_t>(random());
    }
    return buffer;
}

std::vector<std::uint8_t> planes(const I420Buffer& picture) {
    std::vector<std::uint8_t> out;
    for (int row = 0; row < picture.height(); ++row)
        out.insert(out.end(), picture.dataY() + row * picture.strideY(),
                   picture.dataY() + row * picture.strideY() + picture.width());
    for (const auto& [data, stride] : {std::pair{picture.dataU(), picture.strideU()}, {picture.dataV(), picture.strideV()}})
        for (int row = 0; row < picture.chromaHeight(); ++row)
            out.insert(out.end(), data + row * stride, data + row * stride + picture.chromaWidth());
    return out;
}

// The conversion runs in bands of rows side by side; the picture must be the one a single pass makes, odd
// sizes and crop offsets included (a band starting on an odd row would shift the chroma).
TEST(PixelBufferVideoBufferTest, ABandedConversionMatchesOnePassOverTheWholeCrop) {
    struct Case {
        PixelFormat format;
        int width, height, cropX, cropY, cropWidth, cropHeight;
    };
    for (const Case c : {Case{PixelFormat::bgra, 1283, 1081, 3, 5, 1277, 1075},
                         Case{PixelFormat::bgra, 1920, 1080, 0, 0, 1920, 1080},
                         Case{PixelFormat::yuv420VideoRange, 1281, 1083, 4, 6, 1275, 1071}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        const auto source = noise(c.format, c.width, c.height);
        const auto buffer = PixelBufferVideoBuffer::create(source, c.cropWidth, c.cropHeight, c.cropWidth,
                                                           c.cropHeight, c.cropX, c.cropY);
        ASSERT_TRUE(buffer);
        const auto banded = buffer->toI420();
        ASSERT_TRUE(banded);

        const auto expected = std::make_shared<MutableI420Buffer>(c.cropWidth, c.cropHeight);
        PixelBufferLock lock(*source, PixelBufferLockMode::readOnly);
        const int strideY = static_cast<int>(source->bytesPerRow(0));
        if (c.format == PixelFormat::bgra) {
            ASSERT_EQ(libyuv::ARGBToI420(source->baseAddress(0) + c.cropY * strideY + c.cropX * 4, strideY,
                                         expected->mutableDataY(), expected->strideY(), expected->mutableDataU(),
                                         expected->strideU(), expected->mutableDataV(), expected->strideV(),
                                         c.cropWidth, c.cropHeight),
                      0);
        } else {
            const int strideUV = static_cast<int>(source->bytesPerRow(1));
            ASSERT_EQ(libyuv::NV12ToI420(source->baseAddress(0) + c.cropY * strideY + c.cropX, strideY,
                                         source->baseAddress(1) + c.cropY / 2 * strideUV + c.cropX, strideUV,
                                         expected->mutableDataY(), expected->strideY(), expected->mutableDataU(),
                                         expected->strideU(), expected->mutableDataV(), expected->strideV(),
                                         c.cropWidth, c.cropHeight),
                      0);
        }
        EXPECT_TRUE(planes(*banded) == planes(*expected));
    }
}

}  // namespace
}  // namespace lumorra::webrtc
