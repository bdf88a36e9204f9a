#pragma once

#include "LumorraRemoteWebRTC/encoder/VideoEncoder.h"
#include "LumorraRemoteWebRTC/video/VideoFrame.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumorra::webrtc {

// Statuses of the decoder operations, as WebRTC numbers them.
namespace VideoDecoderStatus {
inline constexpr int ok = 0;
inline constexpr int error = -1;
inline constexpr int invalidParameter = -4;
inline constexpr int uninitialized = -7;
}  // namespace VideoDecoderStatus

// One video decoder. Decoded frames arrive through the callback on the decoder's own thread.
class VideoDecoder {
public:
    using Callback = std::function<void(const VideoFrame&)>;

    virtual ~VideoDecoder() = default;

    virtual void setCallback(Callback callback) = 0;
    virtual int startDecode(int numberOfCores) = 0;
    virtual int release() = 0;
    // One access unit; `info` is codec-specific and unused here. 0 is success.
    virtual int decode(const EncodedImage& image, bool missingFrames, const std::optional<std::string>& info,
                       std::int64_t renderTimeMs) = 0;
    virtual std::string implementationName() const = 0;
};

}  // namespace lumorra::webrtc
