#include "LumorraRemoteWebRTC/video/I420BufferPool.h"

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace lumorra::webrtc {
namespace {

using platform::PixelBuffer;
using platform::PixelBufferSpec;
using platform::PixelFormat;

TEST(I420BufferPool, AReleasedBlockServesTheNextPictureOfItsSizeAndABusyPoolGrows) {
    I420BufferPool pool(2);
    const std::uint8_t* first = nullptr;
    {
        auto picture = pool.make(64, 48);
        first = picture->dataY();
        // Planes follow one another in the block, as the encoder's wrapping expects.
        EXPECT_EQ(picture->dataU(), first + 64 * 48);
        EXPECT_EQ(picture->dataV(), picture->dataU() + 32 * 24);
    }
    EXPECT_EQ(pool.freeCount(), 1u);
    auto again = pool.make(64, 48);
    EXPECT_EQ(again->dataY(), first);
    EXPECT_EQ(pool.freeCount(), 0u);

    // All blocks in use: new ones are made, never refused; only `kept` of them stay once released.
    std::vector<std::shared_ptr<MutableI420Buffer>> busy;
    std::set<const std::uint8_t*> distinct{again->dataY()};
    for (int i = 0; i < 5; ++i) {
        busy.push_back(pool.make(64, 48));
        distinct.insert(busy.back()->dataY());
    }
    EXPECT_EQ(distinct.size(), 6u);
    busy.clear();
    EXPECT_EQ(pool.freeCount(), 2u);

    // Another size never takes a block of the wrong size: the two kept ones stay free.
    auto other = pool.make(66, 48);
    EXPECT_EQ(pool.freeCount(), 2u);
    EXPECT_EQ(other->width(), 66);
}

TEST(I420BufferPool, PicturesOutliveTheirPool) {
    std::shared_ptr<MutableI420Buffer> picture;
    {
        I420BufferPool pool;
        picture = pool.make(16, 16);
    }
    picture->mutableDataY()[0] = 7;
    EXPECT_EQ(picture->dataY()[0], 7);
}

std::shared_ptr<PixelBuffer> filled(int width, int height, std::uint8_t value) {
    auto buffer = std::make_shared<PixelBuffer>(PixelBufferSpec{width, height, PixelFormat::bgra});
    platform::PixelBufferLock lock(*buffer, platform::PixelBufferLockMode::readWrite);
    for (int y = 0; y < height; ++y)
        std::fill_n(buffer->baseAddress(0) + y * buffer->bytesPerRow(0), width * 4, value);
    return buffer;
}

bool everyByteIs(const I420Buffer& picture, std::uint8_t y, std::uint8_t uv) {
    for (int row = 0; row < picture.height(); ++row)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.dataY()[row * picture.strideY() + x] != y) return false;
    for (int row = 0; row < picture.chromaHeight(); ++row)
        for (int x = 0; x < picture.chromaWidth(); ++x)
            if (picture.dataU()[row * picture.strideU() + x] != uv || picture.dataV()[row * picture.strideV() + x] != uv)
                return false;
    return true;
}

// A reused block still holds the previous picture: the conversion must cover every byte of it, odd
// sides (a chroma column and row of their own) and a scaled crop included.
TEST(I420BufferPool, AConversionOverAReusedBlockLeavesNothingOfThePreviousPicture) {
    struct Case {
        int width, height, adaptedWidth, adaptedHeight;
    };
    for (const Case c : {Case{33, 17, 33, 17}, Case{40, 30, 21, 15}}) {
        SCOPED_TRACE(c.width);
        const auto white = PixelBufferVideoBuffer::create(filled(c.width, c.height, 255), c.adaptedWidth,
                                                          c.adaptedHeight, c.width, c.height, 0, 0);
        const auto black = PixelBufferVideoBuffer::create(filled(c.width, c.height, 0), c.adaptedWidth,
                                                          c.adaptedHeight, c.width, c.height, 0, 0);
        const std::uint8_t* used = nullptr;
        {
            const auto first = white->toI420();
            ASSERT_TRUE(first);
            ASSERT_TRUE(everyByteIs(*first, 235, 128));
            used = first->dataY();
        }
        const auto second = black->toI420();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->dataY(), used);
        EXPECT_TRUE(everyByteIs(*second, 16, 128));
    }
}

}  // namespace
}  // namespace lumorra::webrtc
