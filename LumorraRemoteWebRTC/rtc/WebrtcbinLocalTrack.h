#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteWebRTC/rtc/RtcAudioDeviceModule.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnection.h"
#include "LumorraRemoteWebRTC/rtc/RtcRateEstimator.h"
#include "LumorraRemoteWebRTC/rtc/RtcVideoSource.h"
#include "rtc/GstHandles.h"
#include "rtc/WebrtcbinVideoSource.h"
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

// A track of this factory: screen video over a source, or system audio from the audio device module.
class WebrtcbinLocalTrack final : public RtcMediaTrack {
public:
    WebrtcbinLocalTrack(RtcMediaKind kind, std::string id, std::shared_ptr<WebrtcbinVideoSource> source)
        : kind_(kind), id_(std::move(id)), source_(std::move(source)) {}

    RtcMediaKind kind() const override { return kind_; }
    std::string id() const override { return id_; }
    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    const std::shared_ptr<WebrtcbinVideoSource>& source() const { return source_; }

private:
    const RtcMediaKind kind_;
    const std::string id_;
    const std::shared_ptr<WebrtcbinVideoSource> source_;
    std::atomic<bool> enabled_{true};
};

}  // namespace lumorra::webrtc::rtc
