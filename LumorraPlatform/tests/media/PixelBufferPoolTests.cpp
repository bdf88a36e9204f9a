/*
 * Exercises a pool that hands out shared pixel buffers: creation up front, reuse once the last
 * reference is gone, the limit on live buffers, and failed creations. The scripted allocator
 * counts what it creates and can be told to fail, which lets the tests tell a reused buffer from a
 * new one.
 */
#include "LumorraPlatform/media/PixelBufferPool.h"

#include "LumorraPlatform/media/PixelBufferError.h"
#include "LumorraPlatform/testing/media/ScriptedPixelBuffers.h"

#include <gtest/gtest.h>

namespace lumorra::platform {
namespace {

const PixelBufferSpec frame{64, 32, PixelFormat::bgra};

// Turns a thrown core::Error into its code for a string comparison. Any other exception type
// passes through and fails the test.
std::string codeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const core::Error& error) {
        return error.code();
    }
    return "no error";
}

TEST(PixelBufferPoolTest, MakesTheMinimumUpFrontAndReusesReleasedBuffers) {
    auto allocator = std::make_shared<testing::ScriptedPixelBufferAllocator>();
    PixelBufferPool pool({frame, 2, std::nullopt}, allocator);
    EXPECT_EQ(allocator->created, 2);
    EXPECT_EQ(pool.freeCount(), 2U);

    auto first = pool.makeBuffer();
    EXPECT_EQ(first->spec(), frame);
    first->setAttachment("status", std::int64_t{0});
    PixelBuffer* identity = first.get();
    auto copy = first;  // copies share the buffer
    first.reset();
    EXPECT_EQ(pool.liveCount(), 1U);
    copy.reset();
    EXPECT_EQ(pool.liveCount(), 0U);

    // All three are held at once; if each were dropped before the next request, one buffer could
    // serve them all.
    std::vector<std::shared_ptr<PixelBuffer>> held{pool.makeBuffer(), pool.makeBuffer(), pool.makeBuffer()};
    EXPECT_EQ(allocator->created, 3);  // two reused, one new
    // Which free buffer comes first is left open, but the third must be the new one. The
    // attachment set above has to be gone after reuse.
    EXPECT_TRUE(held[0].get() == identity || held[1].get() == identity);
    for (const auto& buffer : held) EXPECT_TRUE(buffer->attachments().empty());
}

TEST(PixelBufferPoolTest, TheThresholdCountsLiveBuffers) {
    PixelBufferPool pool({frame, 0, 2});
    auto a = pool.makeBuffer();
    auto b = pool.makeBuffer();
    EXPECT_EQ(codeOf([&] { pool.makeBuffer(); }), "PixelBufferError.allocationThresholdExceeded");
    // Live buffers drop from 2 to 1, which makes room under the threshold of 2.
    a.reset();
    EXPECT_NE(pool.makeBuffer(), nullptr);
}

TEST(PixelBufferPoolTest, FailedCreationsAreReportedAndCountNothing) {
    auto allocator = std::make_shared<testing::ScriptedPixelBufferAllocator>();
    allocator->failNextCreations = 1;
    // A minimum of 1 makes the constructor itself create a buffer, so the error comes from there.
    EXPECT_EQ(codeOf([&] { PixelBufferPool({frame, 1, std::nullopt}, allocator); }), "PixelBufferError.creationFailed");

    PixelBufferPool pool({frame, 0, 1}, allocator);
    allocator->failNextCreations = 1;
    EXPECT_EQ(codeOf([&] { pool.makeBuffer(); }), "PixelBufferError.creationFailed");
    EXPECT_EQ(pool.liveCount(), 0U);
    EXPECT_NE(pool.makeBuffer(), nullptr);  // the failure used no room under the threshold
}

TEST(PixelBufferPoolTest, BuffersOutliveThePool) {
    std::shared_ptr<PixelBuffer> kept;
    {
        PixelBufferPool pool({frame, 1, std::nullopt});
        kept = pool.makeBuffer();
    }
    PixelBufferLock lock(*kept, PixelBufferLockMode::readWrite);
    ASSERT_TRUE(lock.locked());
    kept->baseAddress(0)[0] = 1;
}

}  // namespace
}  // namespace lumorra::platform
