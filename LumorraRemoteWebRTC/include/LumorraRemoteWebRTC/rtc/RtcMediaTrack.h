#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcMediaTypes.h"
#include "LumorraRemoteWebRTC/video/VideoFrame.h"

#include <memory>
#include <string>

namespace lumorra::webrtc::rtc {

// Sees every decoded frame of a remote video track, on a framework thread.
class RtcVideoRenderer {
public:
    virtual ~RtcVideoRenderer() = default;
    virtual void onFrame(const RtcDecodedVideoFrame& frame) = 0;
    // A frame of a line that decodes through the session's decoders, with its RTP timestamp. By default
    // its I420 picture goes to onFrame.
    virtual void onVideoFrame(const VideoFrame& frame);
};

// Sees every decoded buffer of a remote audio track, on a framework thread.
class RtcAudioRenderer {
public:
    virtual ~RtcAudioRenderer() = default;
    virtual void onAudio(const RtcAudioBuffer& buffer) = 0;
};

// A local track (screen video or system audio) or a receiver's remote track.
class RtcMediaTrack {
public:
    virtual ~RtcMediaTrack() = default;

    virtual RtcMediaKind kind() const = 0;
    virtual std::string id() const = 0;
    // A disabled remote track delivers nothing to its renderers; a disabled local track sends nothing.
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;

    // Remote tracks only; renderers are held weakly. False on a track of the other kind or a local one.
    virtual bool addVideoRenderer(std::weak_ptr<RtcVideoRenderer> renderer) { return false; }
    virtual bool addAudioRenderer(std::weak_ptr<RtcAudioRenderer> renderer) { return false; }
    // The remote audio source's volume, 0 to 10 (1 unchanged); false where there is none.
    virtual bool setVolume(double volume) { return false; }
    virtual double volume() const { return 1.0; }
};

}  // namespace lumorra::webrtc::rtc
