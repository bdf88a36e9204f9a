/*
 * Copies BGRA pixel buffers into buffers drawn from a pool that fits one frame size at a time. A
 * source of another size replaces the pool, and a source that is empty, in another format or
 * cannot be locked gives null. lock_ is held for the whole copy, so concurrent copies run one
 * after another.
 */
#include "LumorraRemoteMac/capture/HostReplayBufferPool.h"

#include "LumorraPlatform/media/PixelBufferError.h"
#include "LumorraPlatform/media/RowBands.h"

#include <algorithm>
#include <cstring>

namespace lumorra::host {

using platform::PixelBuffer;
using platform::PixelBufferLock;
using platform::PixelBufferLockMode;
using platform::PixelFormat;

HostReplayBufferPool::HostReplayBufferPool(std::int64_t capacity,
                                           std::shared_ptr<platform::PixelBufferAllocator> allocator)
    : capacity_(capacity), allocator_(std::move(allocator)) {}

std::optional<std::pair<std::int64_t, std::int64_t>> HostReplayBufferPool::dimensions() const {
    std::scoped_lock lock(lock_);
    return dimensions_;
}

std::shared_ptr<PixelBuffer> HostReplayBufferPool::copy(PixelBuffer& source) {
    std::scoped_lock lock(lock_);
    const std::int64_t width = source.width();
    const std::int64_t height = source.height();
    if (width <= 0 || height <= 0 || source.format() != PixelFormat::bgra) return nullptr;

    const std::pair size{width, height};
    // dimensions_ is set only once the pool exists, so a matching size implies that pool_ is
    // usable below.
    if (dimensions_ != size) {
        pool_.reset();
        dimensions_.reset();
        try {
            platform::PixelBufferPoolOptions options;
            options.spec = {width, height, PixelFormat::bgra};
            // A negative capacity becomes 0 here; cast directly to size_t it would turn into a
            // huge threshold.
            options.allocationThreshold = static_cast<std::size_t>(std::max<std::int64_t>(capacity_, 0));
            pool_ = std::make_unique<platform::PixelBufferPool>(options, allocator_);
        } catch (const platform::PixelBufferError&) {
            return nullptr;  // no dimensions recorded: the next copy tries again
        }
        dimensions_ = size;
    }

    std::shared_ptr<PixelBuffer> copy;
    try {
        copy = pool_->makeBuffer();
    } catch (const platform::PixelBufferError&) {
        return nullptr;
    }

    PixelBufferLock from(source, PixelBufferLockMode::readOnly);
    if (!from.locked()) return nullptr;
    PixelBufferLock to(*copy, PixelBufferLockMode::readWrite);
    if (!to.locked()) return nullptr;
    const std::uint8_t* src = source.baseAddress(0);
    std::uint8_t* dst = copy->baseAddress(0);
    if (src == nullptr || dst == nullptr) return nullptr;

    const std::size_t srcStride = source.bytesPerRow(0);
    const std::size_t dstStride = copy->bytesPerRow(0);
    // The two buffers may pad their rows differently. With strides of 5184 and 5120 each row
    // copies 5120 bytes, which stays inside both.
    const std::size_t rowBytes = std::min(srcStride, dstStride);
    // The bands use locals by reference and write through the two locks, so this depends on run()
    // returning only after every band is done.
    platform::RowBands::shared().run(height, 1, [&](std::int64_t first, std::int64_t end) {
        const auto from = static_cast<std::size_t>(first);
        const auto rows = static_cast<std::size_t>(end - first);
        // Equal strides allow a whole band to be copied in one call, padding included; otherwise
        // rows must be placed one by one.
        if (srcStride == dstStride) {
            std::memcpy(dst + from * dstStride, src + from * srcStride, rows * rowBytes);
            return;
        }
        for (std::size_t i = from; i < from + rows; ++i) std::memcpy(dst + i * dstStride, src + i * srcStride, rowBytes);
    });
    return copy;
}

}  // namespace lumorra::host
