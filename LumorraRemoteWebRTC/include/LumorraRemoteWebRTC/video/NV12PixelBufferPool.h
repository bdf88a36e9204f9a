#pragma once

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteWebRTC/video/I420Buffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lumorra::webrtc {

// Bi-planar full-range 4:2:0 ('420f') pixel buffers of one size, at least 4 of them and never more than
// the allocation threshold of 4, into which decoded I420 pictures are converted. Used from one queue
// only, so it takes no lock.
class NV12PixelBufferPool {
public:
    using Allocate = std::function<std::shared_ptr<platform::PixelBuffer>(const platform::PixelBufferSpec&)>;

    static constexpr int minimumBufferCount = 4;
    static constexpr int allocationThreshold = 4;

    // The pool's buffers come from `allocate` (default: new pixel buffers); a null or a throw is a
    // failed creation.
    explicit NV12PixelBufferPool(Allocate allocate = {});

    struct Buffers {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::vector<std::shared_ptr<platform::PixelBuffer>> all;
    };

    // The buffers of that size, rebuilt on any size change; null when they could not be made, leaving
    // no pool and the size 0 x 0 so the next request tries again.
    std::shared_ptr<Buffers> pool(std::int64_t width, std::int64_t height);

    // A buffer of the pool holding the same picture; null for an inconsistent geometry, a failed pool,
    // every buffer still held elsewhere, wrong planes, a failed lock or a failed conversion.
    std::shared_ptr<platform::PixelBuffer> makePixelBuffer(const I420Buffer& buffer);

    std::int64_t width() const noexcept { return width_; }
    std::int64_t height() const noexcept { return height_; }

private:
    Allocate allocate_;
    std::shared_ptr<Buffers> pool_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
};

}  // namespace lumorra::webrtc
