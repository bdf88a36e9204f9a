#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcMediaTypes.h"

#include <optional>
#include <string>
#include <vector>

#include <gst/gst.h>

// Which GStreamer elements make and take each codec here, read from the plugin registry.
namespace lumorra::webrtc::rtc {

// The elements of one codec's send line.
struct WebrtcbinEncoderChoice {
    std::string codec;       // "H264", "VP8", "H265", "opus"
    std::string encoder;     // "x264enc", "openh264enc", ...
    std::string payloader;   // "rtph264pay", ...
    int payloadType = 96;
};

struct WebrtcbinDecoderChoice {
    std::string depayloader;
    std::string parser;  // empty where the codec needs none
    std::string decoder;
};

bool hasElement(const char* factory);

std::vector<RtcCodecCapability> webrtcbinSenderCapabilities(RtcMediaKind kind);
std::vector<RtcCodecCapability> webrtcbinReceiverCapabilities(RtcMediaKind kind);

// The preferred encoder of a codec: x264enc for H.264 with openh264enc in reserve, vp8enc, x265enc, opusenc.
std::optional<WebrtcbinEncoderChoice> webrtcbinEncoder(const std::string& codec);
std::optional<WebrtcbinDecoderChoice> webrtcbinDecoder(const std::string& codec);

// Whether the send line for `codec` can produce what `capability` asks: its name, and for H.264 a
// "profile-level-id" of a profile our 8-bit 4:2:0 encoders make; the reason otherwise.
std::optional<std::string> webrtcbinPayloaderRefusal(const RtcCodecCapability& capability);

// The H.264 profile name the encoder is told to make for a "profile-level-id" (empty: its default).
std::string webrtcbinH264Profile(const RtcCodecCapability& capability);

// The RTP caps of a codec at a payload type, as webrtcbin's codec preferences take them.
GstCaps* webrtcbinRtpCaps(const RtcCodecCapability& capability, int payloadType, bool withParameters);

// A codec from the caps of an incoming RTP pad ("encoding-name" "H264" → video H264).
std::optional<RtcCodecCapability> webrtcbinCodecFromCaps(const GstCaps* caps);

}  // namespace lumorra::webrtc::rtc
