#pragma once

#include "LumorraRemoteWebRTC/encoder/EncodedBytes.h"
#include "LumorraRemoteWebRTC/video/VideoFrame.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// Statuses of the encoder operations.
namespace VideoEncoderStatus {
inline constexpr int ok = 0;
inline constexpr int error = -1;
inline constexpr int invalidParameter = -4;
inline constexpr int uninitialized = -7;
}  // namespace VideoEncoderStatus

// Frame types, as WebRTC numbers them.
namespace VideoFrameType {
inline constexpr int empty = 0;
inline constexpr int key = 3;
inline constexpr int delta = 4;
}  // namespace VideoFrameType

// One encoded picture: its bytes (an access unit, shared between copies), frame type, 90 kHz RTP
// timestamp and capture time.
struct EncodedImage {
    EncodedBytes bytes;
    int frameType = VideoFrameType::delta;
    std::uint32_t rtpTimestamp = 0;
    std::int64_t captureTimeMs = 0;
};

// What an encoder is started with. Bitrates in kbit/s; mode 1 is screen sharing.
struct VideoEncoderSettings {
    std::string name;
    int width = 0;
    int height = 0;
    int startBitrate = 0;
    int minBitrate = 0;
    int maxBitrate = 0;
    int maxFramerate = 0;
    int qpMax = 0;
    int mode = 0;
};

// A codec name with its format parameters.
struct VideoCodecInfo {
    std::string name;
    std::map<std::string, std::string> parameters;

    bool operator==(const VideoCodecInfo&) const = default;
};

// One video encoder. Outputs arrive on the encoder's own thread through the callback, which must be
// installed before startEncode; its answer tells whether the image was taken.
class VideoEncoder {
public:
    using Callback = std::function<bool(const EncodedImage&)>;
    // Called with the RTP timestamp of a frame the encoder dropped.
    using DropCallback = std::function<void(std::uint32_t rtpTimestamp)>;

    virtual ~VideoEncoder() = default;

    virtual void setCallback(Callback callback) = 0;
    // Encoders that never drop frames ignore it.
    virtual void setDropCallback(DropCallback) {}
    virtual int startEncode(const VideoEncoderSettings& settings, int numberOfCores) = 0;
    virtual int release() = 0;
    // `frameTypes` holding VideoFrameType::key asks for a key frame. `info` is codec-specific and unused here.
    virtual int encode(const VideoFrame& frame, const std::optional<std::string>& info,
                       const std::vector<int>& frameTypes) = 0;
    virtual int setBitrate(int kbps, int framerate) = 0;
    virtual std::string implementationName() const = 0;
};

}  // namespace lumorra::webrtc
