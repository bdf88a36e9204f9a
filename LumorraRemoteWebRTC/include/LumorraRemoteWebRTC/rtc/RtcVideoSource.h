#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcMediaTypes.h"
#include "LumorraRemoteWebRTC/video/VideoFrame.h"

#include <cstdint>

namespace lumorra::webrtc::rtc {

// Where screen frames enter the framework. Each frame goes to every send line whose track uses this source;
// a new size is taken as it comes, without renegotiation. Safe to call from any thread; a push may wait
// while the line's queue (two frames) is full.
class RtcVideoSource {
public:
    virtual ~RtcVideoSource() = default;

    // False for a frame that does not describe its pixels (size, strides, data); such a frame is dropped.
    virtual bool pushFrame(const RtcVideoFrame& frame) = 0;
    virtual std::uint64_t framesPushed() const = 0;

    // The screen-cast path of the lines that encode through the session's own encoders. Later captured
    // frames take at most this size (the picture is only labelled with it, never touched here) and those
    // that come sooner than the rate allows are dropped. A source without that path ignores it.
    virtual void adaptOutputFormat(int width, int height, int fps) {}
    // One captured frame for those lines, and as planar memory for lines with an encoder of their own;
    // false when it was dropped or nothing takes it. May wait while a line's encoder is still busy with
    // the frame before.
    virtual bool captureFrame(const VideoFrame& frame) { return false; }
};

}  // namespace lumorra::webrtc::rtc
