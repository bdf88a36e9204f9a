/*
 * Converts I420 pictures to NV12 pixel buffers taken from a fixed set, kept for one size and
 * format at a time. makePixelBuffer checks the picture, gets the set from pool, picks a buffer
 * nobody else holds, converts into it under a lock and tags it with the colour matrix. A null
 * result means the picture couldn't be converted or every buffer is in use; the set doesn't grow.
 */
#include "LumorraRemoteWebRTC/video/NV12PixelBufferPool.h"

#include <libyuv.h>

#include <limits>

namespace lumorra::webrtc {

NV12PixelBufferPool::NV12PixelBufferPool(Allocate allocate)
    : allocate_(allocate ? std::move(allocate) : Allocate([](const platform::PixelBufferSpec& spec) {
          return std::make_shared<platform::PixelBuffer>(spec);
      })) {}

std::shared_ptr<NV12PixelBufferPool::Buffers> NV12PixelBufferPool::pool(std::int64_t width, std::int64_t height,
                                                                        platform::PixelFormat format) {
    if (pool_ && width_ == width && height_ == height && format_ == format) return pool_;
    // The old set is let go before the new one is allocated; its buffers still held elsewhere live
    // on through their own pointers.
    pool_.reset();
    width_ = height_ = 0;
    auto created = std::make_shared<Buffers>();
    created->width = width;
    created->height = height;
    created->format = format;
    try {
        for (int i = 0; i < minimumBufferCount; ++i) {
            auto buffer = allocate_({width, height, format});
            if (!buffer) return nullptr;
            created->all.push_back(std::move(buffer));
        }
    } catch (...) {
        return nullptr;
    }
    // Stored only once complete, so after a failure there is no set and the next call allocates
    // afresh.
    pool_ = std::move(created);
    width_ = width;
    height_ = height;
    format_ = format;
    return pool_;
}

std::shared_ptr<platform::PixelBuffer> NV12PixelBufferPool::makePixelBuffer(const I420Buffer& buffer,
                                                                            std::optional<VideoColorSpace> colorSpace) {
    const int w = buffer.width();
    const int h = buffer.height();
    const int cw = buffer.chromaWidth();
    const int ch = buffer.chromaHeight();
    // libyuv takes the chroma sides to be half the luma sides rounded up, so any other layout
    // would be misread: 5x3 needs 3x2.
    if (w < 1 || h < 1 || cw != (w + 1) / 2 || ch != (h + 1) / 2 || buffer.strideY() < w || buffer.strideU() < cw ||
        buffer.strideV() < cw)
        return nullptr;
    // The range only chooses the buffer's format; the samples are copied unchanged. Without a
    // colour space, full range is assumed.
    const bool videoRange = colorSpace && colorSpace->range == VideoColorSpace::Range::video;
    const auto buffers =
        pool(w, h, videoRange ? platform::PixelFormat::yuv420VideoRange : platform::PixelFormat::yuv420FullRange);
    if (!buffers) return nullptr;
    // A buffer only the pool holds is free; with the threshold reached, a held pool gives none.
    std::shared_ptr<platform::PixelBuffer> target;
    for (const auto& candidate : buffers->all)
        if (candidate.use_count() == 1) {
            // This raises the count to two, so the buffer isn't picked again until the caller lets
            // it go.
            target = candidate;
            break;
        }
    if (!target) return nullptr;
    if (target->planeCount() != 2 || target->planeWidth(0) < w || target->planeHeight(0) < h ||
        target->planeWidth(1) < cw || target->planeHeight(1) < ch)
        return nullptr;
    platform::PixelBufferLock lock(*target, platform::PixelBufferLockMode::readWrite);
    if (!lock.locked()) return nullptr;
    std::uint8_t* y = target->baseAddress(0);
    std::uint8_t* uv = target->baseAddress(1);
    const std::size_t strideY = target->bytesPerRow(0);
    const std::size_t strideUV = target->bytesPerRow(1);
    // libyuv takes int strides, so larger ones are refused before the casts.
    constexpr auto limit = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (!y || !uv || strideY < static_cast<std::size_t>(w) || strideUV < 2 * static_cast<std::size_t>(cw) ||
        strideY > limit || strideUV > limit)
        return nullptr;
    if (libyuv::I420ToNV12(buffer.dataY(), buffer.strideY(), buffer.dataU(), buffer.strideU(), buffer.dataV(),
                           buffer.strideV(), y, static_cast<int>(strideY), uv, static_cast<int>(strideUV), w, h) != 0)
        return nullptr;
    // A pooled buffer keeps what the picture before it was given.
    target->removeAllAttachments();
    if (colorSpace) target->setAttachment(std::string(yCbCrMatrixAttachment), std::string(yCbCrMatrixName(colorSpace->matrix)));
    return target;
}

}  // namespace lumorra::webrtc
