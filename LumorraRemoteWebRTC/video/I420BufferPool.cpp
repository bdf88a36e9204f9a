/*
 * Reuses the byte blocks of I420 pictures instead of allocating for each one. make takes a free
 * block of the exact size or a new one, and the storage's deleter puts the block back when the
 * last owner lets go. The free list sits in state that buffers reach through a weak pointer, so a
 * picture may outlive the pool.
 */
#include "LumorraRemoteWebRTC/video/I420BufferPool.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace lumorra::webrtc {

struct I420BufferPool::State {
    struct Block {
        std::size_t size = 0;
        std::unique_ptr<std::uint8_t[]> bytes;
    };
    std::size_t kept = 0;
    mutable std::mutex lock;
    std::deque<Block> free;  // oldest first
};

I420BufferPool::I420BufferPool(std::size_t kept) : state_(std::make_shared<State>()) { state_->kept = kept; }

I420BufferPool::~I420BufferPool() = default;

std::shared_ptr<MutableI420Buffer> I420BufferPool::make(const I420Geometry& geometry) {
    const std::size_t size = I420Buffer::bytesFor(geometry);
    std::unique_ptr<std::uint8_t[]> bytes;
    {
        std::scoped_lock hold(state_->lock);
        // Searched newest first, so the oldest blocks are left to be evicted.
        const auto found = std::find_if(state_->free.rbegin(), state_->free.rend(),
                                        [size](const State::Block& block) { return block.size == size; });
        if (found != state_->free.rend()) {
            bytes = std::move(found->bytes);
            // A reverse iterator's base is one element further on, hence the step before
            // converting it for erase.
            state_->free.erase(std::next(found).base());
        }
    }
    // Made outside the lock, and left unfilled: the caller overwrites every plane.
    if (!bytes) bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    std::weak_ptr<State> weak = state_;
    std::shared_ptr<std::uint8_t[]> storage(bytes.release(), [weak, size](std::uint8_t* raw) {
        // Owned at once, so the early return below frees the block when the pool is gone or keeps
        // nothing.
        std::unique_ptr<std::uint8_t[]> back(raw);
        const auto pool = weak.lock();
        if (!pool || pool->kept == 0) return;
        std::unique_ptr<std::uint8_t[]> dropped;  // freed after the lock
        std::scoped_lock hold(pool->lock);
        pool->free.push_back(State::Block{size, std::move(back)});
        // With kept at 2 and blocks A and B free, returning C drops A.
        if (pool->free.size() > pool->kept) {
            dropped = std::move(pool->free.front().bytes);
            pool->free.pop_front();
        }
    });
    return std::make_shared<MutableI420Buffer>(geometry, std::move(storage));
}

std::size_t I420BufferPool::freeCount() const {
    std::scoped_lock hold(state_->lock);
    return state_->free.size();
}

I420BufferPool& I420BufferPool::shared() {
    static I420BufferPool pool;
    return pool;
}

}  // namespace lumorra::webrtc
