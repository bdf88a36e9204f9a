#pragma once

#include "LumorraRemoteWebRTC/video/VideoFrame.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumorra::webrtc {

// The shape of a planar 4:2:0 picture. Decoders may hand out chroma planes of another size than the
// usual ((width + 1) / 2, (height + 1) / 2), so the chroma size is part of it.
struct I420Geometry {
    int width = 0;
    int height = 0;
    int chromaWidth = 0;
    int chromaHeight = 0;
    int strideY = 0;
    int strideU = 0;
    int strideV = 0;

    bool operator==(const I420Geometry&) const = default;

    // Tight rows and the usual chroma size.
    static I420Geometry of(int width, int height);
};

// A planar I420 picture owned in memory, its planes zero-filled at creation unless it is made over
// storage of its own (a pooled block that a converter overwrites whole).
class I420Buffer : public VideoFrameBuffer {
public:
    // Throws std::invalid_argument for a side below 1, a stride below its plane's width or a picture
    // too large to hold.
    explicit I420Buffer(const I420Geometry& geometry);
    I420Buffer(int width, int height) : I420Buffer(I420Geometry::of(width, height)) {}
    // The planes lie in `storage` as they find it, which must hold bytesFor(geometry) bytes; throws as
    // above, and std::invalid_argument for missing storage.
    I420Buffer(const I420Geometry& geometry, std::shared_ptr<std::uint8_t[]> storage);

    // The bytes the three planes take; throws as the constructor does.
    static std::size_t bytesFor(const I420Geometry& geometry);

    int width() const override { return geometry_.width; }
    int height() const override { return geometry_.height; }
    int chromaWidth() const { return geometry_.chromaWidth; }
    int chromaHeight() const { return geometry_.chromaHeight; }
    int strideY() const { return geometry_.strideY; }
    int strideU() const { return geometry_.strideU; }
    int strideV() const { return geometry_.strideV; }
    const I420Geometry& geometry() const { return geometry_; }

    const std::uint8_t* dataY() const { return storage_.get(); }
    const std::uint8_t* dataU() const { return storage_.get() + offsetU_; }
    const std::uint8_t* dataV() const { return storage_.get() + offsetV_; }

    std::shared_ptr<I420Buffer> toI420() const override;

protected:
    std::uint8_t* planeY() { return storage_.get(); }
    std::uint8_t* planeU() { return storage_.get() + offsetU_; }
    std::uint8_t* planeV() { return storage_.get() + offsetV_; }

private:
    I420Geometry geometry_;
    std::size_t offsetU_ = 0;
    std::size_t offsetV_ = 0;
    std::shared_ptr<std::uint8_t[]> storage_;
};

// An I420 picture whose planes may be written, as the marker and the converters do.
class MutableI420Buffer : public I420Buffer {
public:
    using I420Buffer::I420Buffer;

    std::uint8_t* mutableDataY() { return planeY(); }
    std::uint8_t* mutableDataU() { return planeU(); }
    std::uint8_t* mutableDataV() { return planeV(); }
};

}  // namespace lumorra::webrtc
