#pragma once

#include "LumorraRemoteWebRTC/video/VideoColorSpace.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace lumorra::webrtc {

class I420Buffer;

// The picture of one video frame: a platform pixel buffer or planar I420 in memory. Shared by
// reference between the stages of the video path, so always made with std::make_shared.
class VideoFrameBuffer : public std::enable_shared_from_this<VideoFrameBuffer> {
public:
    virtual ~VideoFrameBuffer() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;

    // The picture as I420 at width() × height() (an I420 picture is itself); nullptr when it cannot
    // be converted.
    virtual std::shared_ptr<I420Buffer> toI420() const = 0;
};

enum class VideoRotation : int { r0 = 0, r90 = 90, r180 = 180, r270 = 270 };

// One frame handed to the encoder or out of the decoder: its picture, how the viewer turns it, its
// capture time in nanoseconds of uptime, its 90 kHz RTP timestamp and, out of a decoder that read it
// off the stream, the colour space of its samples.
struct VideoFrame {
    std::shared_ptr<VideoFrameBuffer> buffer;
    VideoRotation rotation = VideoRotation::r0;
    std::int64_t timeStampNs = 0;
    std::uint32_t timeStamp = 0;
    std::optional<VideoColorSpace> colorSpace;

    int width() const { return buffer ? buffer->width() : 0; }
    int height() const { return buffer ? buffer->height() : 0; }
};

}  // namespace lumorra::webrtc
