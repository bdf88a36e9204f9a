#include "LumorraRemoteWebRTC/video/NV12PixelBufferPool.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumorra::webrtc {
namespace {

TEST(NV12PixelBufferPool, ConvertedPlanesReadBackAsTheSource) {
    for (auto [w, h] : {std::pair{64, 48}, {33, 17}}) {
        SCOPED_TRACE(w);
        MutableI420Buffer source(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) source.mutableDataY()[y * source.strideY() + x] = std::uint8_t(x * 3 + y * 7);
        for (int y = 0; y < source.chromaHeight(); ++y)
            for (int x = 0; x < source.chromaWidth(); ++x) {
                source.mutableDataU()[y * source.strideU() + x] = std::uint8_t(x * 5 + y);
                source.mutableDataV()[y * source.strideV() + x] = std::uint8_t(255 - x - y * 9);
            }
        NV12PixelBufferPool pool;
        auto converted = pool.makePixelBuffer(source);
        ASSERT_TRUE(converted);
        ASSERT_EQ(converted->format(), platform::PixelFormat::yuv420FullRange);
        platform::PixelBufferLock lock(*converted, platform::PixelBufferLockMode::readOnly);
        ASSERT_TRUE(lock.locked());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(converted->baseAddress(0)[y * converted->bytesPerRow(0) + x],
                          source.dataY()[y * source.strideY() + x]);
        for (int y = 0; y < source.chromaHeight(); ++y)
            for (int x = 0; x < source.chromaWidth(); ++x) {
                const std::uint8_t* pair = converted->baseAddress(1) + y * converted->bytesPerRow(1) + 2 * x;
                ASSERT_EQ(pair[0], source.dataU()[y * source.strideU() + x]);
                ASSERT_EQ(pair[1], source.dataV()[y * source.strideV() + x]);
            }
    }
}

// The samples are copied as they are, so the buffer says what they are: its format the range, its
// attachment the matrix. One pool takes the pictures in turn, so a reused buffer keeps nothing of
// the colour space before.
TEST(NV12PixelBufferPool, TheBufferStatesThePicturesRangeByItsFormatAndItsMatrixByAnAttachment) {
    using Matrix = VideoColorSpace::Matrix;
    using Range = VideoColorSpace::Range;
    struct Case {
        std::optional<VideoColorSpace> colorSpace;
        platform::PixelFormat format;
        std::optional<std::string> matrix;
    };
    const Case cases[] = {
        {VideoColorSpace{Matrix::bt709, Range::video}, platform::PixelFormat::yuv420VideoRange, "ITU_R_709_2"},
        {VideoColorSpace{Matrix::bt601, Range::full}, platform::PixelFormat::yuv420FullRange, "ITU_R_601_4"},
        {std::nullopt, platform::PixelFormat::yuv420FullRange, std::nullopt},
        {VideoColorSpace{Matrix::bt2020, Range::video}, platform::PixelFormat::yuv420VideoRange, "ITU_R_2020"},
        {VideoColorSpace{Matrix::bt601, Range::video}, platform::PixelFormat::yuv420VideoRange, "ITU_R_601_4"},
    };
    NV12PixelBufferPool pool;
    MutableI420Buffer source(16, 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.matrix.value_or("none"));
        const auto converted = pool.makePixelBuffer(source, c.colorSpace);
        ASSERT_TRUE(converted);
        EXPECT_EQ(converted->format(), c.format);
        const auto attached = converted->attachment(yCbCrMatrixAttachment);
        EXPECT_EQ(attached ? std::optional<std::string>(std::get<std::string>(*attached)) : std::nullopt, c.matrix);
        EXPECT_EQ(yCbCrMatrixOf(*converted), c.colorSpace ? std::optional(c.colorSpace->matrix) : std::nullopt);
    }
}

}  // namespace
}  // namespace lumorra::webrtc
