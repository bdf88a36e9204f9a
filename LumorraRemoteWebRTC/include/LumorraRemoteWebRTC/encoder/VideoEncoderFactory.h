#pragma once

#include "LumorraRemoteWebRTC/encoder/VideoEncoder.h"

#include <memory>
#include <vector>

namespace lumorra::webrtc {

// Makes the platform's video encoders.
class VideoEncoderFactory {
public:
    virtual ~VideoEncoderFactory() = default;

    virtual std::vector<VideoCodecInfo> supportedCodecs() const = 0;
    // nullptr for a codec it cannot encode.
    virtual std::unique_ptr<VideoEncoder> createEncoder(const VideoCodecInfo& codec) = 0;
};

// This machine's encoders: "H264" on GStreamer's x264enc (none when the element is missing). x264
// reports no dropped frames, so its encoders never call a drop callback.
std::unique_ptr<VideoEncoderFactory> makeDefaultVideoEncoderFactory();

}  // namespace lumorra::webrtc
