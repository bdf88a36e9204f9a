#include "LumorraRemoteWebRTC/video/NV12PixelBufferPool.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lumorra::webrtc
