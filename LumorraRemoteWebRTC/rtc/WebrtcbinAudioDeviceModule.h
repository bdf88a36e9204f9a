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

class WebrtcbinSendLine;
class WebrtcbinRemoteTrack;

// System audio rendered by hand into the audio send lines, and the playout switch of the remote audio lines.
class WebrtcbinAudioDeviceModule final : public RtcAudioDeviceModule {
public:
    WebrtcbinAudioDeviceModule();
    int setManualRenderingMode(bool enabled) override;
    bool manualRenderingMode() const override { return manual_; }
    bool renderCapturedAudio(std::span<const float> samples) override;
    int stopPlayout() override;
    int initPlayout() override;
    int startPlayout() override;
    bool playing() const override { return playing_; }

    void setObserver(std::weak_ptr<RtcAudioDeviceObserver> observer) override;

    void attach(std::weak_ptr<WebrtcbinSendLine> line);
    void attach(std::weak_ptr<WebrtcbinRemoteTrack> track);

private:
    std::vector<std::shared_ptr<WebrtcbinSendLine>> liveLines();

    std::mutex mutex_;
    std::vector<std::weak_ptr<WebrtcbinSendLine>> lines_;
    std::vector<std::weak_ptr<WebrtcbinRemoteTrack>> tracks_;
    std::atomic<bool> manual_{false};
    std::atomic<bool> playing_{true};
    // Last: its render thread reads the members above until it is joined.
    WebrtcbinAudioEngine engine_;
};

}  // namespace lumorra::webrtc::rtc
