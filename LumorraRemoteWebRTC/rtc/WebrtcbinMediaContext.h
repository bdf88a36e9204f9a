#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteWebRTC/decoder/VideoDecoderFactory.h"
#include "LumorraRemoteWebRTC/encoder/VideoEncoderFactory.h"
#include "LumorraRemoteWebRTC/rtc/RtcRateEstimator.h"

#include <memory>

#include <gst/gst.h>

namespace lumorra::webrtc::rtc {

class WebrtcbinAudioDeviceModule;

// What the lines of one connection share with it.
struct WebrtcbinMediaContext {
    GstElement* pipeline = nullptr;   // owned by the connection, which outlives every line
    GstElement* webrtcbin = nullptr;
    std::shared_ptr<RtcRateEstimator> estimator;
    std::shared_ptr<WebrtcbinAudioDeviceModule> audioDevice;
    // When set, H.264 video lines encode captured frames through its encoders instead of an element.
    std::shared_ptr<VideoEncoderFactory> videoEncoders;
    // When set, H.264 video receive lines decode with its decoders instead of an element.
    std::shared_ptr<VideoDecoderFactory> videoDecoders;
    // Times an encoder line's start back-off; null: the default clock.
    core::Clock* clock = nullptr;
};

}  // namespace lumorra::webrtc::rtc
