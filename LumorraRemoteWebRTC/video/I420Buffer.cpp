/*
 * Lays an I420 picture's planes back to back in one block of bytes, Y then U then V. bytesFor
 * checks a geometry and gives its size, and both constructors go through it, so a geometry it
 * refuses ends in an exception and not in a buffer.
 */
#include "LumorraRemoteWebRTC/video/I420Buffer.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace lumorra::webrtc {

namespace {

constexpr std::size_t kMaximumBytes = std::size_t{1} << 31;

std::size_t planeBytes(int stride, int rows) {
    return static_cast<std::size_t>(stride) * static_cast<std::size_t>(rows);
}

}  // namespace

// Chroma sides round up: 5x3 gives 3x2 chroma and tight strides 5, 3 and 3, so 15 + 6 + 6 = 27
// bytes. Adding the remainder avoids the overflow width + 1 would have at the largest int.
I420Geometry I420Geometry::of(int width, int height) {
    const int chromaWidth = width > 0 ? width / 2 + width % 2 : 0;
    const int chromaHeight = height > 0 ? height / 2 + height % 2 : 0;
    return {width, height, chromaWidth, chromaHeight, width, chromaWidth, chromaWidth};
}

std::size_t I420Buffer::bytesFor(const I420Geometry& g) {
    if (g.width < 1 || g.height < 1 || g.chromaWidth < 1 || g.chromaHeight < 1)
        throw std::invalid_argument("I420 picture side below 1");
    if (g.strideY < g.width || g.strideU < g.chromaWidth || g.strideV < g.chromaWidth)
        throw std::invalid_argument("I420 stride below its plane's width");
    const std::size_t y = planeBytes(g.strideY, g.height);
    const std::size_t u = planeBytes(g.strideU, g.chromaHeight);
    const std::size_t v = planeBytes(g.strideV, g.chromaHeight);
    // Each plane is compared first, so the sum is only formed from values too small to wrap it.
    if (y > kMaximumBytes || u > kMaximumBytes || v > kMaximumBytes || y + u + v > kMaximumBytes)
        throw std::invalid_argument("I420 picture too large");
    return y + u + v;
}

I420Buffer::I420Buffer(const I420Geometry& geometry)
    : I420Buffer(geometry, std::make_shared<std::uint8_t[]>(bytesFor(geometry))) {}

// The caller must supply at least bytesFor(geometry) bytes; the pointer carries no size to check.
I420Buffer::I420Buffer(const I420Geometry& geometry, std::shared_ptr<std::uint8_t[]> storage)
    : geometry_(geometry), storage_(std::move(storage)) {
    bytesFor(geometry_);
    if (!storage_) throw std::invalid_argument("I420 picture without storage");
    offsetU_ = planeBytes(geometry_.strideY, geometry_.height);
    offsetV_ = offsetU_ + planeBytes(geometry_.strideU, geometry_.chromaHeight);
}

// Shares this very picture, not a copy, so a write through the result changes the original. A
// shared_ptr must already own the object.
std::shared_ptr<I420Buffer> I420Buffer::toI420() const {
    return std::const_pointer_cast<I420Buffer>(std::static_pointer_cast<const I420Buffer>(shared_from_this()));
}

}  // namespace lumorra::webrtc
