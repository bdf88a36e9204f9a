/*
 * Checks pixel buffers from layout to access: plane sizes and padded strides per format, refused
 * sizes, base addresses that exist only under a lock, and typed attachments. Locks are taken
 * either by hand in matching pairs or through PixelBufferLock, whose locked() tells whether the
 * memory may be used.
 */
#include "LumorraPlatform/media/PixelBuffer.h"

#include "LumorraPlatform/media/PixelBufferError.h"
#include "LumorraPlatform/testing/media/ScriptedPixelBuffers.h"

#include <gtest/gtest.h>

namespace lumorra::platform {
namespace {

TEST(PixelBufferTest, PlanesHavePaddedStridesByFormat) {
    struct Case {
        PixelBufferSpec spec;
        std::vector<std::tuple<std::int64_t, std::int64_t, std::size_t>> planes;  // width, height, stride
    };
    // Strides are the row's bytes rounded up to the alignment: 1921 * 4 = 7684 becomes 7744, which
    // is 121 * 64. The second YUV plane halves both sides, rounding up, so 101x51 gives 51x26; it
    // holds two bytes per sample pair, so 51 * 2 = 102 becomes 128.
    const std::vector<Case> cases{
        {{1921, 3, PixelFormat::bgra}, {{1921, 3, 7744}}},
        {{64, 2, PixelFormat::bgra}, {{64, 2, 256}}},
        {{101, 51, PixelFormat::yuv420VideoRange}, {{101, 51, 128}, {51, 26, 128}}},
        {{1280, 720, PixelFormat::yuv420FullRange}, {{1280, 720, 1280}, {640, 360, 1280}}},
    };
    for (const Case& c : cases) {
        PixelBuffer buffer(c.spec);
        ASSERT_EQ(buffer.planeCount(), c.planes.size()) << fourCharCode(c.spec.format);
        PixelBufferLock lock(buffer, PixelBufferLockMode::readWrite);
        ASSERT_TRUE(lock.locked());
        for (std::size_t p = 0; p < c.planes.size(); ++p) {
            const auto [width, height, stride] = c.planes[p];
            EXPECT_EQ(buffer.planeWidth(p), width);
            EXPECT_EQ(buffer.planeHeight(p), height);
            EXPECT_EQ(buffer.bytesPerRow(p), stride);
            EXPECT_EQ(buffer.bytesPerRow(p) % PixelBuffer::rowAlignment, 0U);
            // The last byte of the plane is writable.
            buffer.baseAddress(p)[stride * static_cast<std::size_t>(height) - 1] = 0xFF;
        }
        if (c.planes.size() == 2) {
            // The second plane starts right after the padded rows of the first, for 101x51 at 128
            // * 51 = 6528 bytes.
            EXPECT_EQ(buffer.baseAddress(1), buffer.baseAddress(0) + buffer.bytesPerRow(0) * c.spec.height);
        }
    }
}

TEST(PixelBufferTest, FourCharCodes) {
    EXPECT_EQ(fourCharCode(PixelFormat::bgra), "BGRA");
    EXPECT_EQ(fourCharCode(PixelFormat::yuv420VideoRange), "420v");
    EXPECT_EQ(fourCharCode(PixelFormat::yuv420FullRange), "420f");
    // The enum value is the code itself in ASCII with the first letter in the highest byte: 0x42
    // is B, 0x47 G, 0x52 R and 0x41 A.
    EXPECT_EQ(static_cast<std::uint32_t>(PixelFormat::bgra), 0x42475241U);
}

TEST(PixelBufferTest, RefusesImpossibleSizes) {
    // A zero side, a negative side and a width of 1048576 are each refused by the constructor.
    for (const PixelBufferSpec spec : {PixelBufferSpec{0, 10}, PixelBufferSpec{10, -1}, PixelBufferSpec{1 << 20, 10}}) {
        try {
            PixelBuffer buffer(spec);
            ADD_FAILURE() << spec.width << "x" << spec.height;
        } catch (const PixelBufferError& error) {
            EXPECT_EQ(error.code(), "PixelBufferError.invalidSpec");
        }
    }
}

TEST(PixelBufferTest, MemoryIsReachableOnlyWhileLocked) {
    PixelBuffer buffer({4, 4, PixelFormat::bgra});
    EXPECT_EQ(buffer.baseAddress(0), nullptr);
    // Locks nest: after two locks, the address stays available until the second unlock.
    ASSERT_TRUE(buffer.lock(PixelBufferLockMode::readOnly));
    ASSERT_TRUE(buffer.lock(PixelBufferLockMode::readOnly));
    buffer.unlock(PixelBufferLockMode::readOnly);
    EXPECT_NE(buffer.baseAddress(0), nullptr);  // one lock still held
    // BGRA has a single plane, so index 1 gives null even under a lock.
    EXPECT_EQ(buffer.baseAddress(1), nullptr);
    buffer.unlock(PixelBufferLockMode::readOnly);
    EXPECT_EQ(buffer.baseAddress(0), nullptr);
    buffer.unlock(PixelBufferLockMode::readOnly);  // an extra unlock does not unbalance later locks
    ASSERT_TRUE(buffer.lock(PixelBufferLockMode::readOnly));
    buffer.unlock(PixelBufferLockMode::readOnly);
    EXPECT_FALSE(buffer.isLocked());
}

TEST(PixelBufferTest, AFailedLockGivesNoMemoryAndNeedsNoUnlock) {
    // The second argument makes locking fail until failLocks is cleared below.
    testing::ScriptedPixelBuffer buffer({4, 4, PixelFormat::bgra}, true);
    {
        // The inner scope ends the failed lock before the next attempt, so its destructor runs on
        // a buffer that was never locked.
        PixelBufferLock lock(buffer, PixelBufferLockMode::readOnly);
        EXPECT_FALSE(lock.locked());
        EXPECT_EQ(buffer.baseAddress(0), nullptr);
    }
    buffer.failLocks = false;
    PixelBufferLock lock(buffer, PixelBufferLockMode::readOnly);
    EXPECT_TRUE(lock.locked());
}

TEST(PixelBufferTest, AttachmentsKeepTheirKind) {
    PixelBuffer buffer({2, 2, PixelFormat::bgra});
    buffer.setAttachment("status", std::int64_t{0});
    buffer.setAttachment("scale", 2.0);
    EXPECT_EQ(buffer.attachment("status"), PlatformValue(std::int64_t{0}));
    EXPECT_EQ(buffer.attachment("scale"), PlatformValue(2.0));
    // A double is not converted, even when its value is whole: 2.0 is no integer here.
    EXPECT_EQ(integerValue(buffer.attachments(), "scale"), std::nullopt);
    EXPECT_EQ(buffer.attachment("missing"), std::nullopt);
    buffer.removeAllAttachments();
    EXPECT_TRUE(buffer.attachments().empty());
}

}  // namespace
}  // namespace lumorra::platform
