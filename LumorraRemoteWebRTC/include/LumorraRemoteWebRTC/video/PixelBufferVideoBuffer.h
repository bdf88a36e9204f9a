#pragma once

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteWebRTC/video/VideoFrame.h"

#include <cstdint>
#include <memory>

namespace lumorra::webrtc {

// A platform pixel buffer ('BGRA', '420v' or '420f') seen as a video picture: the crop rectangle of
// the pixel buffer that is used, scaled to the adapted size, which is the picture's width and height.
// The pixel buffer is shared, never copied; conversion and scaling run through libyuv.
class PixelBufferVideoBuffer : public VideoFrameBuffer {
public:
    // The whole of a non-null pixel buffer at its own size.
    explicit PixelBufferVideoBuffer(std::shared_ptr<platform::PixelBuffer> pixelBuffer);

    // nullptr for a missing pixel buffer, an adapted or crop side below 1, or a crop rectangle that
    // leaves the pixel buffer.
    static std::shared_ptr<PixelBufferVideoBuffer> create(std::shared_ptr<platform::PixelBuffer> pixelBuffer,
                                                          int adaptedWidth, int adaptedHeight, int cropWidth,
                                                          int cropHeight, int cropX, int cropY);

    const std::shared_ptr<platform::PixelBuffer>& pixelBuffer() const { return pixelBuffer_; }
    int width() const override { return adaptedWidth_; }
    int height() const override { return adaptedHeight_; }
    int cropWidth() const { return cropWidth_; }
    int cropHeight() const { return cropHeight_; }
    int cropX() const { return cropX_; }
    int cropY() const { return cropY_; }

    // The bytes of temporary buffer cropAndScaleTo needs for a (width, height) output: libyuv scales
    // every supported format in place, so always 0.
    int bufferSizeForCroppingAndScalingTo(int width, int height) const;

    // Crops and scales this picture into the whole of `output`, which must have the same pixel format
    // (4:2:0 video and full range count as one). False when a lock fails or the formats differ.
    bool cropAndScaleTo(platform::PixelBuffer& output, std::uint8_t* temporary) const;

    std::shared_ptr<I420Buffer> toI420() const override;

private:
    PixelBufferVideoBuffer(std::shared_ptr<platform::PixelBuffer> pixelBuffer, int adaptedWidth, int adaptedHeight,
                           int cropWidth, int cropHeight, int cropX, int cropY);

    std::shared_ptr<platform::PixelBuffer> pixelBuffer_;
    int adaptedWidth_;
    int adaptedHeight_;
    int cropWidth_;
    int cropHeight_;
    int cropX_;
    int cropY_;
};

}  // namespace lumorra::webrtc
