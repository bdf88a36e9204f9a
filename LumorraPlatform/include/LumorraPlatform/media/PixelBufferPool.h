#pragma once

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraPlatform/media/PixelBufferAllocator.h"

#include <cstddef>
#include <memory>
#include <optional>

namespace lumorra::platform {

struct PixelBufferPoolOptions {
    PixelBufferSpec spec;
    // Buffers made up front and kept for reuse.
    std::size_t minimumCount = 0;
    // At most this many buffers handed out and not yet released at once; none for no limit.
    std::optional<std::size_t> allocationThreshold;
};

// Buffers of one size and format, reused: a buffer whose last reference goes returns to the pool (its
// attachments cleared) and is handed out again, so a steady stream of frames allocates nothing.
// Safe to use from any thread; buffers may outlive the pool.
class PixelBufferPool {
public:
    // Makes the minimum count at once; throws PixelBufferError when one cannot be made.
    explicit PixelBufferPool(PixelBufferPoolOptions options,
                             std::shared_ptr<PixelBufferAllocator> allocator = PixelBufferAllocator::heap());
    ~PixelBufferPool();

    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    const PixelBufferSpec& spec() const noexcept;

    // A free buffer, else a new one. Throws PixelBufferError allocationThresholdExceeded when the live
    // buffers already reach the threshold, and the allocator's error when a new one cannot be made.
    std::shared_ptr<PixelBuffer> makeBuffer();

    std::size_t liveCount() const;  // handed out and not yet released
    std::size_t freeCount() const;  // waiting for reuse

private:
    struct State;
    static std::shared_ptr<PixelBuffer> lend(const std::shared_ptr<State>& state, std::shared_ptr<PixelBuffer> buffer);

    std::shared_ptr<State> state_;
};

}  // namespace lumorra::platform
