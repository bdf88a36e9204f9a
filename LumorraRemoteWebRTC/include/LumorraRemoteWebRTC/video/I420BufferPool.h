#pragma once

#include "LumorraRemoteWebRTC/video/I420Buffer.h"

#include <cstddef>
#include <memory>

namespace lumorra::webrtc {

// Storage for I420 pictures that a converter writes whole: a picture's block comes back to the pool
// when the picture goes and is handed out again for the same size, never zero-filled. When every kept
// block is in use a new one is made, so the pool never refuses; it keeps at most `kept` free blocks,
// the oldest going first (after a size change the old size's blocks drain away). Safe from any thread;
// pictures may outlive the pool.
class I420BufferPool {
public:
    explicit I420BufferPool(std::size_t kept = 4);
    ~I420BufferPool();

    I420BufferPool(const I420BufferPool&) = delete;
    I420BufferPool& operator=(const I420BufferPool&) = delete;

    // A picture of that shape over a reused or new block; its planes hold whatever was there. Throws
    // as I420Buffer's constructor does.
    std::shared_ptr<MutableI420Buffer> make(const I420Geometry& geometry);
    std::shared_ptr<MutableI420Buffer> make(int width, int height) { return make(I420Geometry::of(width, height)); }

    std::size_t freeCount() const;

    // The pool the send path's conversions share.
    static I420BufferPool& shared();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::webrtc
