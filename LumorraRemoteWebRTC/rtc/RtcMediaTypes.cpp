/*
 * Gives the text forms of the media enums and works out how tightly packed BGRA and I420 pictures
 * are laid out. The size calculation and the frame builder round chroma the same way, and they
 * must stay in step.
 */
#include "LumorraRemoteWebRTC/rtc/RtcMediaTypes.h"

namespace lumorra::webrtc::rtc {

const char* toText(RtcMediaKind kind) { return kind == RtcMediaKind::audio ? "audio" : "video"; }

const char* toText(RtcTransceiverDirection direction) {
    switch (direction) {
        case RtcTransceiverDirection::sendRecv: return "sendrecv";
        case RtcTransceiverDirection::sendOnly: return "sendonly";
        case RtcTransceiverDirection::recvOnly: return "recvonly";
        case RtcTransceiverDirection::inactive: return "inactive";
    }
    return "inactive";
}

std::string RtcCodecCapability::mimeType() const { return std::string(toText(kind)) + "/" + name; }

std::size_t RtcVideoFrame::packedSize(RtcPixelFormat format, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    if (format == RtcPixelFormat::bgra) return w * h * 4;
    // Chroma rounds up for odd sizes: 5 by 3 gives planes of 3 by 2, so 15 + 2 * 6 = 27 bytes.
    const std::size_t cw = (w + 1) / 2;
    const std::size_t ch = (h + 1) / 2;
    return w * h + 2 * cw * ch;
}

RtcVideoFrame RtcVideoFrame::packed(RtcPixelFormat format, int width, int height,
                                    std::shared_ptr<const std::vector<std::uint8_t>> pixels) {
    RtcVideoFrame frame;
    frame.format = format;
    frame.width = width;
    frame.height = height;
    // The size comes from the vector and is not compared with the dimensions, so the caller must
    // pass enough pixels.
    frame.data = pixels ? pixels->data() : nullptr;
    frame.size = pixels ? pixels->size() : 0;
    if (format == RtcPixelFormat::bgra) {
        frame.strides = {width * 4, 0, 0};
    } else {
        const int cw = (width + 1) / 2;
        const int ch = (height + 1) / 2;
        frame.strides = {width, cw, cw};
        const auto luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        // For 5 by 3 the offsets are 0, 15 and 21.
        frame.offsets = {0, luma, luma + static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch)};
    }
    // Moved last, because data and size are read from it above.
    frame.owner = std::move(pixels);
    return frame;
}

}  // namespace lumorra::webrtc::rtc
