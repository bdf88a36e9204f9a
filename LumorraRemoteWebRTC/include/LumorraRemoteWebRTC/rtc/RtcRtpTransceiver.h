#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcMediaTrack.h"
#include "LumorraRemoteWebRTC/rtc/RtcMediaTypes.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc::rtc {

// What the encoder branch of a video sender shows the layers above: every raw frame before the encoder and
// every encoded frame after it, on the branch's streaming thread.
class RtcVideoEncoderObserver {
public:
    virtual ~RtcVideoEncoderObserver() = default;
    virtual void onEncoderInput(std::int64_t timestampUs, int width, int height) {}
    virtual void onEncoderOutput(std::int64_t timestampUs, std::size_t bytes, bool keyFrame) {}
    // The last RTP packet of a frame left the payloader, on its streaming thread.
    virtual void onFrameSent() {}
    // The encoder refused to start (`starting`) or to take a frame; `status` is its answer. Once per run of
    // failures: the next success ends the run.
    virtual void onEncoderFailure(int status, bool starting) {}
};

class RtcRtpSender {
public:
    virtual ~RtcRtpSender() = default;

    virtual std::shared_ptr<RtcMediaTrack> track() const = 0;
    virtual RtcRtpParameters parameters() const = 0;
    // False, changing nothing, for anything but exactly one encoding or values out of range.
    virtual bool setParameters(const RtcRtpParameters& parameters) = 0;
    // The encoder branch's codec ("H264", "VP8", "H265", "opus"); empty without a send line.
    virtual std::string codecName() const = 0;
    // The encoder's target in bits per second: the lower of the maximum bitrate and the rate estimate.
    virtual std::optional<std::int64_t> encoderTargetBps() const = 0;
    virtual void setEncoderObserver(std::weak_ptr<RtcVideoEncoderObserver> observer) = 0;
};

class RtcRtpReceiver {
public:
    virtual ~RtcRtpReceiver() = default;
    // The remote track; it exists from the start and receives once the other side's media arrives.
    virtual std::shared_ptr<RtcMediaTrack> track() const = 0;
};

class RtcRtpTransceiver {
public:
    virtual ~RtcRtpTransceiver() = default;

    virtual RtcMediaKind mediaKind() const = 0;
    // Known once a description with this line was applied.
    virtual std::optional<std::string> mid() const = 0;
    virtual RtcTransceiverDirection direction() const = 0;
    // False with the reason in `error` when the framework refused it; the direction is then unchanged.
    virtual bool setDirection(RtcTransceiverDirection direction, std::string* error) = 0;
    // The codecs to offer in this order. Each must be one this line can send (or receive, without a send
    // line) and, with its parameters, one the send line's payloader can produce; otherwise false with the
    // reason in `error`, changing nothing.
    virtual bool setCodecPreferences(const std::vector<RtcCodecCapability>& codecs, std::string* error) = 0;
    virtual std::vector<RtcCodecCapability> codecPreferences() const = 0;
    virtual std::shared_ptr<RtcRtpSender> sender() const = 0;
    virtual std::shared_ptr<RtcRtpReceiver> receiver() const = 0;
};

}  // namespace lumorra::webrtc::rtc
