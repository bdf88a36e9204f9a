#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteWebRTC/rtc/RtcAudioDeviceModule.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnection.h"
#include "LumorraRemoteWebRTC/rtc/RtcRateEstimator.h"
#include "LumorraRemoteWebRTC/rtc/RtcVideoSource.h"
#include "rtc/GstHandles.h"
#include "rtc/WebrtcbinAudioEngine.h"
#include "rtc/WebrtcbinCaptureTimes.h"
#include "rtc/RtcStatsRepair.h"
#include "rtc/WebrtcbinCodecs.h"
#include "LumorraRemoteWebRTC/decoder/VideoDecoderFactory.h"
#include "LumorraRemoteWebRTC/encoder/VideoEncoderFactory.h"
#include "encoder/PacedVideoEncoder.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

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
