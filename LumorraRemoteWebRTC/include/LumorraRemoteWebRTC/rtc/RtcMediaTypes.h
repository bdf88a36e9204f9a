#pragma once

#include "LumorraRemoteWebRTC/video/VideoColorSpace.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The media values that cross the WebRTC framework seam: kinds, directions, codecs, sender parameters and
// frames, in our own types.
namespace lumorra::webrtc::rtc {

enum class RtcMediaKind { audio, video };
enum class RtcTransceiverDirection { sendRecv, sendOnly, recvOnly, inactive };

const char* toText(RtcMediaKind kind);
const char* toText(RtcTransceiverDirection direction);

// One codec as SDP names it: "H264", "VP8", "H265", "opus"; parameters are its fmtp pairs
// ("packetization-mode" "1", "profile-level-id" "42e01f").
struct RtcCodecCapability {
    RtcMediaKind kind = RtcMediaKind::video;
    std::string name;
    int clockRate = 90000;
    std::optional<int> channels;
    std::map<std::string, std::string> parameters;

    // "video/H264", "audio/opus".
    std::string mimeType() const;
    bool operator==(const RtcCodecCapability&) const = default;
};

enum class RtcPriority { veryLow, low, medium, high };
enum class RtcDegradationPreference { disabled, maintainFramerate, maintainResolution, balanced };

// One encoding of a sender. The bitrates, frame rate and scale-down are applied to the encoder branch; the
// priorities are kept and read back only.
struct RtcEncodingParameters {
    bool active = true;
    std::optional<std::int64_t> maxBitrateBps;
    std::optional<std::int64_t> minBitrateBps;
    std::optional<double> maxFramerate;
    std::optional<double> scaleResolutionDownBy;
    double bitratePriority = 1.0;
    RtcPriority networkPriority = RtcPriority::low;

    bool operator==(const RtcEncodingParameters&) const = default;
};

struct RtcRtpParameters {
    std::vector<RtcEncodingParameters> encodings;  // a sender has exactly one
    std::optional<RtcDegradationPreference> degradationPreference;

    bool operator==(const RtcRtpParameters&) const = default;
};

enum class RtcPixelFormat { bgra, i420 };

// A raw frame handed to a video source without a copy: `owner` keeps the pixels alive until the framework
// releases the frame. BGRA uses plane 0; I420 planes 0 to 2 at their offsets into `data`.
struct RtcVideoFrame {
    RtcPixelFormat format = RtcPixelFormat::bgra;
    int width = 0;
    int height = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::array<int, 3> strides{};
    std::array<std::size_t, 3> offsets{};
    std::shared_ptr<const void> owner;
    // When set, the line stamps the frame with it (nanoseconds, any origin) instead of its arrival.
    std::optional<std::int64_t> captureTimeNs;

    // A tightly packed frame over `pixels`.
    static RtcVideoFrame packed(RtcPixelFormat format, int width, int height,
                                std::shared_ptr<const std::vector<std::uint8_t>> pixels);
    // Bytes a tightly packed frame of this format and size takes.
    static std::size_t packedSize(RtcPixelFormat format, int width, int height);
};

// A decoded I420 frame as a renderer sees it, planes at their offsets into `data`, with the colour space
// its decoder's caps state; valid only during the call.
struct RtcDecodedVideoFrame {
    int width = 0;
    int height = 0;
    std::int64_t timestampUs = 0;
    std::span<const std::uint8_t> data;
    std::array<int, 3> strides{};
    std::array<std::size_t, 3> offsets{};
    std::optional<VideoColorSpace> colorSpace;
};

enum class RtcAudioSampleFormat { float32, int16 };

// Decoded or captured audio, interleaved; valid only during the call.
struct RtcAudioBuffer {
    int sampleRate = 48000;
    int channels = 1;
    RtcAudioSampleFormat format = RtcAudioSampleFormat::float32;
    std::size_t frames = 0;
    std::span<const std::uint8_t> data;
};

}  // namespace lumorra::webrtc::rtc
