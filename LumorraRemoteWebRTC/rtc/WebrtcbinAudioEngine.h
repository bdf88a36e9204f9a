#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcAudioDeviceObserver.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumorra::webrtc::rtc {

class WebrtcbinSendLine;

// The audio engine behind the audio device module: it runs while a system-audio send line is playing, and
// its render thread pulls 480 samples (10 ms at 48 kHz mono) from the installed source node every 10 ms of
// uptime into every playing line. The observer hears the engine's life on that thread.
class WebrtcbinAudioEngine final : public RtcAudioEngine {
public:
    using Lines = std::function<std::vector<std::shared_ptr<WebrtcbinSendLine>>()>;
    WebrtcbinAudioEngine(Lines lines, std::function<bool()> manual);
    ~WebrtcbinAudioEngine() override;

    // Starts the render thread on the first observer.
    void setObserver(std::weak_ptr<RtcAudioDeviceObserver> observer);

    bool manualRenderingMode() const override { return manual_(); }
    void attach(std::shared_ptr<RtcAudioSourceNode> node) override;
    void detach(const std::shared_ptr<RtcAudioSourceNode>& node) override;
    void connectToMainMixer(const std::shared_ptr<RtcAudioSourceNode>& node, const RtcAudioFormat& format) override;

    static constexpr std::size_t kSamplesPerRender = 480;

private:
    void run();
    void tick(std::vector<float>& scratch);

    const Lines lines_;
    const std::function<bool()> manual_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::weak_ptr<RtcAudioDeviceObserver> observer_;
    std::shared_ptr<RtcAudioSourceNode> node_;  // attached and connected to the mixer
    bool connected_ = false;
    std::thread thread_;
    // Render thread only.
    bool created_ = false;
    bool running_ = false;
};

}  // namespace lumorra::webrtc::rtc
