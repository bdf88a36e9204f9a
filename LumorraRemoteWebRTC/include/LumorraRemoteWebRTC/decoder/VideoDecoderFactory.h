#pragma once

#include "LumorraRemoteWebRTC/decoder/VideoDecoder.h"

#include <memory>
#include <vector>

namespace lumorra::webrtc {

// Makes the platform's video decoders.
class VideoDecoderFactory {
public:
    virtual ~VideoDecoderFactory() = default;

    virtual std::vector<VideoCodecInfo> supportedCodecs() const = 0;
    // nullptr for a codec it cannot decode.
    virtual std::unique_ptr<VideoDecoder> createDecoder(const VideoCodecInfo& codec) = 0;
};

// This machine's decoders: "H264" through h264parse and avdec_h264 (none when an element is missing),
// frames handed out as I420 buffers.
std::unique_ptr<VideoDecoderFactory> makeDefaultVideoDecoderFactory();

}  // namespace lumorra::webrtc
