/*
 * Recycles pixel buffers of one spec. makeBuffer takes a free buffer or has the allocator create
 * one, and lend wraps it so that dropping the last reference puts it back on the free list. The
 * shared State carries the list, the live count and their mutex. Lent buffers refer to it weakly,
 * so they can outlive the pool.
 */
#include "LumorraPlatform/media/PixelBufferPool.h"

#include "LumorraPlatform/media/PixelBufferError.h"

#include <mutex>
#include <utility>
#include <vector>

namespace lumorra::platform {

struct PixelBufferPool::State {
    PixelBufferPoolOptions options;
    std::shared_ptr<PixelBufferAllocator> allocator;
    mutable std::mutex lock;
    std::vector<std::shared_ptr<PixelBuffer>> free;
    // Buffers lent out, plus those still being created; buffers on the free list do not count.
    std::size_t live = 0;
};

// Hands `buffer` out under a reference of its own whose release brings it back to the pool (or frees
// it once the pool is gone). The caller has counted it as live.
std::shared_ptr<PixelBuffer> PixelBufferPool::lend(const std::shared_ptr<State>& state,
                                                   std::shared_ptr<PixelBuffer> buffer) {
    // Taken before buffer is moved into the deleter. The deleter then holds the owning reference,
    // so releasing the lent pointer runs the code below instead of freeing the pixels.
    PixelBuffer* raw = buffer.get();
    std::weak_ptr<State> weak = state;
    return std::shared_ptr<PixelBuffer>(raw, [weak, buffer = std::move(buffer)](PixelBuffer*) mutable {
        auto pool = weak.lock();
        // With the pool gone, the buffer is freed together with the deleter that owns it.
        if (!pool) return;
        // The next borrower must not find the last one's attachments. It runs before the pool lock
        // is taken, which keeps that lock short.
        buffer->removeAllAttachments();
        std::scoped_lock hold(pool->lock);
        --pool->live;
        pool->free.push_back(std::move(buffer));
    });
}

PixelBufferPool::PixelBufferPool(PixelBufferPoolOptions options, std::shared_ptr<PixelBufferAllocator> allocator)
    : state_(std::make_shared<State>()) {
    state_->options = options;
    state_->allocator = std::move(allocator);
    // Buffers made in advance go on the free list and leave the live count at 0.
    for (std::size_t n = 0; n < options.minimumCount; ++n) {
        state_->free.push_back(state_->allocator->makeBuffer(options.spec));
    }
}

PixelBufferPool::~PixelBufferPool() = default;

const PixelBufferSpec& PixelBufferPool::spec() const noexcept { return state_->options.spec; }

std::shared_ptr<PixelBuffer> PixelBufferPool::makeBuffer() {
    std::shared_ptr<PixelBuffer> buffer;
    {
        std::scoped_lock hold(state_->lock);
        const auto& threshold = state_->options.allocationThreshold;
        // The limit concerns buffers in use: with a threshold of 3 and 3 lent out, the fourth
        // request throws even if the free list has one.
        if (threshold && state_->live >= *threshold) {
            throw PixelBufferError(PixelBufferErrorKind::allocationThresholdExceeded,
                                   std::to_string(state_->live) + " live");
        }
        // Counted before the buffer exists, so that threads creating at the same time cannot
        // together pass the threshold.
        ++state_->live;
        if (!state_->free.empty()) {
            // The buffer returned last is the first to be used again.
            buffer = std::move(state_->free.back());
            state_->free.pop_back();
        }
    }
    if (!buffer) {
        // Made outside the lock: creation may be slow or fail.
        try {
            buffer = state_->allocator->makeBuffer(state_->options.spec);
        } catch (...) {
            std::scoped_lock hold(state_->lock);
            // Gives the reserved place back, or each failed creation would use up the threshold
            // for good.
            --state_->live;
            throw;
        }
    }
    return lend(state_, std::move(buffer));
}

std::size_t PixelBufferPool::liveCount() const {
    std::scoped_lock hold(state_->lock);
    return state_->live;
}

std::size_t PixelBufferPool::freeCount() const {
    std::scoped_lock hold(state_->lock);
    return state_->free.size();
}

}  // namespace lumorra::platform
