#pragma once

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraPlatform/media/PixelBufferAllocator.h"
#include "LumorraPlatform/media/PixelBufferPool.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumorra::host {

// Private copies of 32-bit BGRA pictures in pooled buffers of the current frame size. The pool is
// rebuilt when the size changes and never has more than `capacity` buffers alive, so a consumer that
// keeps its copies makes later copies fail rather than grow memory.
class HostReplayBufferPool {
public:
    explicit HostReplayBufferPool(std::int64_t capacity, std::shared_ptr<platform::PixelBufferAllocator> allocator =
                                                             platform::PixelBufferAllocator::heap());

    HostReplayBufferPool(const HostReplayBufferPool&) = delete;
    HostReplayBufferPool& operator=(const HostReplayBufferPool&) = delete;

    // A new buffer with the same picture, or none: a side below 1, a format other than BGRA, a pool or
    // buffer that cannot be had (the capacity reached included), or a lock that fails. Takes the pool's
    // own lock for the whole copy.
    std::shared_ptr<platform::PixelBuffer> copy(platform::PixelBuffer& source);

    std::int64_t capacity() const noexcept { return capacity_; }
    // The size the current pool was made for, if any.
    std::optional<std::pair<std::int64_t, std::int64_t>> dimensions() const;

private:
    mutable std::mutex lock_;
    const std::int64_t capacity_;
    std::shared_ptr<platform::PixelBufferAllocator> allocator_;
    std::unique_ptr<platform::PixelBufferPool> pool_;
    std::optional<std::pair<std::int64_t, std::int64_t>> dimensions_;
};

}  // namespace lumorra::host
