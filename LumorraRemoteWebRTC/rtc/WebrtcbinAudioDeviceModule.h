#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcAudioDeviceModule.h"
#include "rtc/WebrtcbinAudioEngine.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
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
