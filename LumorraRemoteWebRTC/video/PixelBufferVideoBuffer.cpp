/*
 * Wraps a platform pixel buffer with a crop and a target size, and does no pixel work until asked.
 * cropAndScaleTo scales the crop into another buffer of the same layout, while toI420 converts the
 * crop in bands and then scales it if the target size differs. Both lock the source for reading
 * while they use its memory, and both rely on the crop lying inside the buffer, which create
 * checks.
 */
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"

#include "LumorraRemoteWebRTC/video/I420Buffer.h"
#include "LumorraRemoteWebRTC/video/I420BufferPool.h"

#include "LumorraPlatform/media/RowBands.h"

#include <libyuv/convert.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <atomic>
#include <limits>

namespace lumorra::webrtc {

namespace {

using platform::PixelBuffer;
using platform::PixelBufferLock;
using platform::PixelBufferLockMode;
using platform::PixelFormat;

bool isBiPlanar(PixelFormat format) {
    return format == PixelFormat::yuv420VideoRange || format == PixelFormat::yuv420FullRange;
}

// Only the upper end is clamped: 3000000000 becomes 2147483647.
int narrow(std::int64_t value) {
    return value > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(value);
}

int stride(const PixelBuffer& buffer, std::size_t plane) { return narrow(static_cast<std::int64_t>(buffer.bytesPerRow(plane))); }

// Converts into `to` in bands of whole chroma rows side by side; 0 when every band converted.
template <typename Convert>
int convertInBands(MutableI420Buffer& to, int height, const Convert& convert) {
    // Several bands may fail at once; whichever code is stored last is kept, which is enough as
    // toI420 only tests for zero.
    std::atomic<int> failure{0};
    // failure and convert are captured by reference, so run must not return before every band is
    // done. Bands starting on even rows never share a chroma row.
    platform::RowBands::shared().run(height, 2, [&](std::int64_t first, std::int64_t end) {
        if (const int result = convert(to, static_cast<int>(first), static_cast<int>(end - first)); result != 0)
            failure.store(result, std::memory_order_relaxed);
    });
    return failure.load(std::memory_order_relaxed);
}

}  // namespace

// Covers the whole buffer at its own size; the pointer must not be null. It is copied here and not
// moved, since the other arguments read it and their order of evaluation isn't fixed.
PixelBufferVideoBuffer::PixelBufferVideoBuffer(std::shared_ptr<platform::PixelBuffer> pixelBuffer)
    : PixelBufferVideoBuffer(pixelBuffer, narrow(pixelBuffer->width()), narrow(pixelBuffer->height()),
                             narrow(pixelBuffer->width()), narrow(pixelBuffer->height()), 0, 0) {}

// Checks nothing itself; crops that may be out of bounds go through create.
PixelBufferVideoBuffer::PixelBufferVideoBuffer(std::shared_ptr<platform::PixelBuffer> pixelBuffer, int adaptedWidth,
                                               int adaptedHeight, int cropWidth, int cropHeight, int cropX, int cropY)
    : pixelBuffer_(std::move(pixelBuffer)),
      adaptedWidth_(adaptedWidth),
      adaptedHeight_(adaptedHeight),
      cropWidth_(cropWidth),
      cropHeight_(cropHeight),
      cropX_(cropX),
      cropY_(cropY) {}

std::shared_ptr<PixelBufferVideoBuffer> PixelBufferVideoBuffer::create(std::shared_ptr<platform::PixelBuffer> pixelBuffer,
                                                                       int adaptedWidth, int adaptedHeight, int cropWidth,
                                                                       int cropHeight, int cropX, int cropY) {
    if (!pixelBuffer || adaptedWidth < 1 || adaptedHeight < 1 || cropWidth < 1 || cropHeight < 1 || cropX < 0 ||
        cropY < 0)
        return nullptr;
    // Widened before adding, so a huge offset can't wrap past the check.
    if (std::int64_t{cropX} + cropWidth > pixelBuffer->width() || std::int64_t{cropY} + cropHeight > pixelBuffer->height())
        return nullptr;
    return std::shared_ptr<PixelBufferVideoBuffer>(new PixelBufferVideoBuffer(
        std::move(pixelBuffer), adaptedWidth, adaptedHeight, cropWidth, cropHeight, cropX, cropY));
}

// Zero tells callers that cropAndScaleTo needs no scratch memory; its second argument is ignored.
int PixelBufferVideoBuffer::bufferSizeForCroppingAndScalingTo(int, int) const { return 0; }

bool PixelBufferVideoBuffer::cropAndScaleTo(platform::PixelBuffer& output, std::uint8_t*) const {
    const PixelFormat format = pixelBuffer_->format();
    // The two bi-planar formats share one plane layout, so either can be scaled into the other.
    // Nothing is converted between them and BGRA.
    const bool sameFormat = format == output.format() || (isBiPlanar(format) && isBiPlanar(output.format()));
    if (!sameFormat) return false;
    PixelBufferLock source(*pixelBuffer_, PixelBufferLockMode::readOnly);
    if (!source.locked()) return false;
    PixelBufferLock target(output, PixelBufferLockMode::readWrite);
    if (!target.locked()) return false;
    const int outWidth = narrow(output.width());
    const int outHeight = narrow(output.height());
    if (format == PixelFormat::bgra) {
        // Each pixel has its own four bytes and no shared chroma, so the crop can start anywhere:
        // cropX 5 is 20 bytes in.
        const std::uint8_t* from = pixelBuffer_->baseAddress(0) + std::size_t(cropY_) * pixelBuffer_->bytesPerRow(0) +
                                   std::size_t(cropX_) * 4;
        return libyuv::ARGBScale(from, stride(*pixelBuffer_, 0), cropWidth_, cropHeight_, output.baseAddress(0),
                                 stride(output, 0), outWidth, outHeight, libyuv::kFilterBox) == 0;
    }
    // A 4:2:0 crop starts on even coordinates, so luma and chroma stay aligned.
    const int x = cropX_ & ~1;
    // A crop at 5,3 starts at 4,2: luma row 2, byte 4, and chroma row 1, byte 4, as each U and V
    // pair covers two columns. Rounding down can't push the crop past the right or bottom edge.
    const int y = cropY_ & ~1;
    const std::uint8_t* fromY = pixelBuffer_->baseAddress(0) + std::size_t(y) * pixelBuffer_->bytesPerRow(0) + x;
    const std::uint8_t* fromUV =
        pixelBuffer_->baseAddress(1) + std::size_t(y / 2) * pixelBuffer_->bytesPerRow(1) + std::size_t(x / 2) * 2;
    return libyuv::NV12Scale(fromY, stride(*pixelBuffer_, 0), fromUV, stride(*pixelBuffer_, 1), cropWidth_,
                             cropHeight_, output.baseAddress(0), stride(output, 0), output.baseAddress(1),
                             stride(output, 1), outWidth, outHeight, libyuv::kFilterBox) == 0;
}

// Returns null when the buffer can't be locked, its format isn't handled or libyuv fails.
std::shared_ptr<I420Buffer> PixelBufferVideoBuffer::toI420() const {
    PixelBufferLock lock(*pixelBuffer_, PixelBufferLockMode::readOnly);
    if (!lock.locked()) return nullptr;
    const PixelFormat format = pixelBuffer_->format();
    const bool scaled = adaptedWidth_ != cropWidth_ || adaptedHeight_ != cropHeight_;
    // Pooled and unfilled: the conversion writes every byte of the tight planes.
    auto cropped = I420BufferPool::shared().make(cropWidth_, cropHeight_);
    // Stays -1 for a format without a branch below, which then ends in null.
    int result = -1;
    if (format == PixelFormat::bgra) {
        const std::uint8_t* from = pixelBuffer_->baseAddress(0) + std::size_t(cropY_) * pixelBuffer_->bytesPerRow(0) +
                                   std::size_t(cropX_) * 4;
        const int fromStride = stride(*pixelBuffer_, 0);
        result = convertInBands(*cropped, cropHeight_, [&](MutableI420Buffer& to, int first, int rows) {
            // Luma moves on by first rows and chroma by half as many: a band at row 240 writes
            // chroma from row 120.
            return libyuv::ARGBToI420(from + std::size_t(first) * std::size_t(fromStride), fromStride,
                                      to.mutableDataY() + first * to.strideY(), to.strideY(),
                                      to.mutableDataU() + first / 2 * to.strideU(), to.strideU(),
                                      to.mutableDataV() + first / 2 * to.strideV(), to.strideV(), cropWidth_, rows);
        });
    } else if (isBiPlanar(format) && pixelBuffer_->planeCount() == 2) {
        const int x = cropX_ & ~1;
        const int y = cropY_ & ~1;
        const std::uint8_t* fromY = pixelBuffer_->baseAddress(0) + std::size_t(y) * pixelBuffer_->bytesPerRow(0) + x;
        const std::uint8_t* fromUV =
            pixelBuffer_->baseAddress(1) + std::size_t(y / 2) * pixelBuffer_->bytesPerRow(1) + std::size_t(x / 2) * 2;
        const int strideY = stride(*pixelBuffer_, 0);
        const int strideUV = stride(*pixelBuffer_, 1);
        // Here the source's chroma row is halved too, since one UV row serves two luma rows.
        result = convertInBands(*cropped, cropHeight_, [&](MutableI420Buffer& to, int first, int rows) {
            return libyuv::NV12ToI420(fromY + std::size_t(first) * std::size_t(strideY), strideY,
                                      fromUV + std::size_t(first / 2) * std::size_t(strideUV), strideUV,
                                      to.mutableDataY() + first * to.strideY(), to.strideY(),
                                      to.mutableDataU() + first / 2 * to.strideU(), to.strideU(),
                                      to.mutableDataV() + first / 2 * to.strideV(), to.strideV(), cropWidth_, rows);
        });
    }
    if (result != 0) return nullptr;
    if (!scaled) return cropped;
    // A 1280x720 crop meant for 640x360 is converted at full size, then scaled into a second
    // pooled picture; the first goes back to the pool on return.
    auto adapted = I420BufferPool::shared().make(adaptedWidth_, adaptedHeight_);
    if (libyuv::I420Scale(cropped->dataY(), cropped->strideY(), cropped->dataU(), cropped->strideU(), cropped->dataV(),
                          cropped->strideV(), cropWidth_, cropHeight_, adapted->mutableDataY(), adapted->strideY(),
                          adapted->mutableDataU(), adapted->strideU(), adapted->mutableDataV(), adapted->strideV(),
                          adaptedWidth_, adaptedHeight_, libyuv::kFilterBox) != 0)
        return nullptr;
    return adapted;
}

}  // namespace lumorra::webrtc
