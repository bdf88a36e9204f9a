#pragma once

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteWebRTC/video/I420Buffer.h"
#include "LumorraRemoteWebRTC/video/VideoColorSpace.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumorra::webrtc {

// Bi-planar 4:2:0 pixel buffers of one size and format, at least 4 of them and never more than the
// allocation threshold of 4, into which decoded I420 pictures are converted: full range ('420f') unless
// the picture's colour space says video range ('420v'), and its matrix attached where it is known. The
// samples are copied as they are, so the buffer must say which range they span. Used from one queue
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
        platform::PixelFormat format = platform::PixelFormat::yuv420FullRange;
        std::vector<std::shared_ptr<platform::PixelBuffer>> all;
    };

    // The buffers of that size and format, rebuilt on any change of either; null when they could not be
    // made, leaving no pool and the size 0 x 0 so the next request tries again.
    std::shared_ptr<Buffers> pool(std::int64_t width, std::int64_t height,
                                  platform::PixelFormat format = platform::PixelFormat::yuv420FullRange);

    // A buffer of the pool holding the same picture in `colorSpace` (none: full range, no matrix stated);
    // null for an inconsistent geometry, a failed pool, every buffer still held elsewhere, wrong planes,
    // a failed lock or a failed conversion.
    std::shared_ptr<platform::PixelBuffer> makePixelBuffer(const I420Buffer& buffer,
                                                           std::optional<VideoColorSpace> colorSpace = std::nullopt);

    std::int64_t width() const noexcept { return width_; }
    std::int64_t height() const noexcept { return height_; }

private:
    Allocate allocate_;
    std::shared_ptr<Buffers> pool_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    platform::PixelFormat format_ = platform::PixelFormat::yuv420FullRange;
};

}  // namespace lumorra::webrtc
