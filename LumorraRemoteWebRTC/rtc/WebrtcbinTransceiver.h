/*
 * Implements the public sender, receiver and transceiver interfaces on top of one webrtcbin
 * transceiver. The transceiver creates its sender and receiver in its constructor and keeps them
 * for life, so both can be handed out without locking. The sender has no line until startSending
 * succeeds; settings made earlier are stored and applied then.
 */
#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcPeerConnection.h"
#include "rtc/GstHandles.h"
#include "rtc/WebrtcbinMediaContext.h"
#include "rtc/WebrtcbinRemoteTrack.h"
#include "rtc/WebrtcbinSendLine.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc::rtc {

class WebrtcbinTransceiver;

// Keeps the settings of the sending side apart from the send line that carries them out, so they
// outlast a change of line. Without a line, codecName is empty and encoderTargetBps has no value.
class WebrtcbinSender final : public RtcRtpSender {
public:
    explicit WebrtcbinSender(std::shared_ptr<RtcMediaTrack> track) : track_(std::move(track)) {}

    std::shared_ptr<RtcMediaTrack> track() const override { return track_; }
    RtcRtpParameters parameters() const override;
    bool setParameters(const RtcRtpParameters& parameters) override;
    std::string codecName() const override;
    std::optional<std::int64_t> encoderTargetBps() const override;
    void setEncoderObserver(std::weak_ptr<RtcVideoEncoderObserver> observer) override;

    void setLine(std::shared_ptr<WebrtcbinSendLine> line);
    std::shared_ptr<WebrtcbinSendLine> line() const;

private:
    // Const, so track() reads it without the mutex; the fields after the mutex are read and
    // written under it.
    const std::shared_ptr<RtcMediaTrack> track_;
    mutable std::mutex mutex_;
    // Starts with one encoding, the count setParameters insists on.
    RtcRtpParameters parameters_{{RtcEncodingParameters{}}, std::nullopt};
    std::shared_ptr<WebrtcbinSendLine> line_;
    // Weak, so the sender does not keep the observer alive.
    std::weak_ptr<RtcVideoEncoderObserver> observer_;
};

// Immutable after construction. remoteTrack() returns the same object as track() with its concrete
// type.
class WebrtcbinReceiver final : public RtcRtpReceiver {
public:
    explicit WebrtcbinReceiver(std::shared_ptr<WebrtcbinRemoteTrack> track) : track_(std::move(track)) {}
    std::shared_ptr<RtcMediaTrack> track() const override { return track_; }
    const std::shared_ptr<WebrtcbinRemoteTrack>& remoteTrack() const { return track_; }

private:
    const std::shared_ptr<WebrtcbinRemoteTrack> track_;
};

// Shares ownership of the webrtcbin transceiver object. Direction and mid are read from it on each
// call, while codec preferences are answered from the copy kept here.
class WebrtcbinTransceiver final : public RtcRtpTransceiver {
public:
    WebrtcbinTransceiver(GstWebRTCRTPTransceiver* transceiver, RtcMediaKind kind, WebrtcbinMediaContext context,
                         std::shared_ptr<RtcMediaTrack> track);

    RtcMediaKind mediaKind() const override { return kind_; }
    std::optional<std::string> mid() const override;
    RtcTransceiverDirection direction() const override;
    bool setDirection(RtcTransceiverDirection direction, std::string* error) override;
    bool setCodecPreferences(const std::vector<RtcCodecCapability>& codecs, std::string* error) override;
    std::vector<RtcCodecCapability> codecPreferences() const override;
    std::shared_ptr<RtcRtpSender> sender() const override { return sender_; }
    std::shared_ptr<RtcRtpReceiver> receiver() const override { return receiver_; }

    // Borrowed: the pointer is valid while this object lives unless the caller takes its own
    // reference.
    GstWebRTCRTPTransceiver* element() const { return transceiver_.get(); }
    const std::shared_ptr<WebrtcbinSender>& webrtcbinSender() const { return sender_; }
    const std::shared_ptr<WebrtcbinReceiver>& webrtcbinReceiver() const { return receiver_; }
    // Builds and links the send line of the first preferred codec to `sink`.
    bool startSending(GstPad* sink, std::uint32_t ssrc, std::string* error);

private:
    void applyPreferences(const std::vector<RtcCodecCapability>& codecs);

    // Own reference, taken in the constructor and released with this object.
    gst::ObjectPtr<GstWebRTCRTPTransceiver> transceiver_;
    const RtcMediaKind kind_;
    WebrtcbinMediaContext context_;
    std::shared_ptr<WebrtcbinSender> sender_;
    std::shared_ptr<WebrtcbinReceiver> receiver_;
    // Guards preferences_, sink_ and ssrc_. The members above it are set at construction.
    mutable std::mutex mutex_;
    std::vector<RtcCodecCapability> preferences_;
    // The webrtcbin pad the send line links to, null until startSending succeeds. It is kept with
    // the ssrc so that a replacement line can take over the same pad and stream.
    gst::ObjectPtr<GstPad> sink_;
    std::uint32_t ssrc_ = 0;
};

GstWebRTCRTPTransceiverDirection toGst(RtcTransceiverDirection direction);
std::optional<RtcTransceiverDirection> fromGst(GstWebRTCRTPTransceiverDirection direction);

}  // namespace lumorra::webrtc::rtc
