/*
 * Checks that the pool copies a BGRA picture into a buffer of its own, returns null when it can't,
 * and limits how many copies live at once. Sources carry a byte pattern, so a misplaced row or
 * column shows up when the pixels are compared. A scripted allocator makes creation or locking
 * fail on demand and counts the buffers made.
 */
#include "LumorraRemoteMac/capture/HostReplayBufferPool.h"

#include "LumorraPlatform/testing/media/ScriptedPixelBuffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace lumorra::host {
namespace {

using lumorra::testing::ScriptedPixelBuffer;
using lumorra::testing::ScriptedPixelBufferAllocator;
using platform::PixelBuffer;
using platform::PixelBufferLock;
using platform::PixelBufferLockMode;
using platform::PixelBufferSpec;
using platform::PixelFormat;

// A BGRA picture whose every byte tells its row and column, padding included.
std::shared_ptr<PixelBuffer> patterned(std::int64_t width, std::int64_t height, std::uint8_t seed = 0) {
    auto buffer = std::make_shared<ScriptedPixelBuffer>(PixelBufferSpec{width, height, PixelFormat::bgra});
    // The lock lasts until the function returns, so the caller gets an unlocked buffer.
    PixelBufferLock lock(*buffer, PixelBufferLockMode::readWrite);
    for (std::int64_t row = 0; row < height; ++row) {
        std::uint8_t* line = buffer->baseAddress(0) + row * buffer->bytesPerRow(0);
        for (std::size_t i = 0; i < buffer->bytesPerRow(0); ++i) line[i] = static_cast<std::uint8_t>(seed + row * 7 + i);
    }
    return buffer;
}

// Takes the visible part of each row, at 4 bytes per BGRA pixel, and skips the padding, so two
// buffers compare equal whatever their padding holds.
std::vector<std::uint8_t> rows(PixelBuffer& buffer) {
    PixelBufferLock lock(buffer, PixelBufferLockMode::readOnly);
    std::vector<std::uint8_t> out;
    for (std::int64_t row = 0; row < buffer.height(); ++row) {
        const std::uint8_t* line = buffer.baseAddress(0) + row * buffer.bytesPerRow(0);
        out.insert(out.end(), line, line + buffer.width() * 4);
    }
    return out;
}

TEST(HostReplayBufferPoolTest, CopiesThePictureIntoItsOwnBuffer) {
    // A small picture copies on the caller; a tall one in bands of rows side by side.
    for (const auto& [width, height] : {std::pair<std::int64_t, std::int64_t>{37, 5}, {1283, 1081}}) {
        SCOPED_TRACE(height);
        HostReplayBufferPool pool(4);
        auto source = patterned(width, height);
        auto copy = pool.copy(*source);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, source);
        EXPECT_EQ(copy->spec(), source->spec());
        EXPECT_TRUE(rows(*copy) == rows(*source));
        EXPECT_FALSE(source->isLocked());
        EXPECT_FALSE(copy->isLocked());
    }
}

TEST(HostReplayBufferPoolTest, RefusesWhatItCannotCopy) {
    // The source is built by a function so that each case gets a fresh one, and an empty `script`
    // leaves the allocator working normally.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<PixelBuffer>()> source;
        std::function<void(ScriptedPixelBufferAllocator&)> script;
    };
    const std::vector<Case> cases{
        {"4:2:0 video range", [] { return std::make_shared<PixelBuffer>(PixelBufferSpec{8, 8, PixelFormat::yuv420VideoRange}); }, {}},
        {"4:2:0 full range", [] { return std::make_shared<PixelBuffer>(PixelBufferSpec{8, 8, PixelFormat::yuv420FullRange}); }, {}},
        {"source lock fails", [] { return std::make_shared<ScriptedPixelBuffer>(PixelBufferSpec{8, 8}, true); }, {}},
        {"buffer cannot be made", [] { return patterned(8, 8); }, [](auto& a) { a.failNextCreations = 1; }},
        {"new buffer's lock fails", [] { return patterned(8, 8); }, [](auto& a) { a.makeLockFailingBuffers = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new allocator for each case keeps a scripted failure from leaking into the next.
        auto allocator = std::make_shared<ScriptedPixelBufferAllocator>();
        HostReplayBufferPool pool(4, allocator);
        if (c.script) c.script(*allocator);
        auto source = c.source();
        EXPECT_EQ(pool.copy(*source), nullptr);
        // Holds on each failing path, including the one where the source could be locked but the
        // new buffer could not.
        EXPECT_FALSE(source->isLocked());
    }
}

TEST(HostReplayBufferPoolTest, HoldsAtMostItsCapacityAliveAndIsRebuiltOnASizeChange) {
    auto allocator = std::make_shared<ScriptedPixelBufferAllocator>();
    HostReplayBufferPool pool(4, allocator);
    auto source = patterned(16, 8);
    // Keeping the pointers is what uses up the pool: a buffer counts against the capacity for as
    // long as someone holds it.
    std::vector<std::shared_ptr<PixelBuffer>> kept;
    for (int i = 0; i < 4; ++i) {
        kept.push_back(pool.copy(*source));
        ASSERT_NE(kept.back(), nullptr) << i;
    }
    // With four copies alive the fifth is refused with null; the pool neither grows nor waits.
    EXPECT_EQ(pool.copy(*source), nullptr);
    kept.pop_back();
    EXPECT_NE(pool.copy(*source), nullptr);  // a released buffer is reused
    // Five copies succeeded with only four buffers made, so the last one went into the buffer just
    // released.
    EXPECT_EQ(allocator->created.load(), 4);

    // A new size gets a new pool: the old size's buffers still alive do not count against it.
    auto larger = patterned(32, 8, 3);
    // Three 16x8 copies are still held in `kept` at this point, and the new size works regardless.
    auto copy = pool.copy(*larger);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->width(), 32);
    EXPECT_EQ(rows(*copy), rows(*larger));
    EXPECT_EQ(pool.dimensions(), (std::pair<std::int64_t, std::int64_t>{32, 8}));
}

}  // namespace
}  // namespace lumorra::host
