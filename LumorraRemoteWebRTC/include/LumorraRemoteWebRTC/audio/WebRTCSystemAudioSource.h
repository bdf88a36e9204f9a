#pragma once

#include "LumorraRemoteWebRTC/audio/WebRTCAudioBuffer.h"
#include "LumorraRemoteWebRTC/audio/WebRTCAudioEvidence.h"
#include "LumorraRemoteWebRTC/rtc/RtcAudioDeviceObserver.h"
#include "LumorraRemoteWebRTC/rtc/RtcMediaTypes.h"

#include <functional>
#include <memory>
#include <mutex>

namespace lumorra::webrtc {

// Captured system audio on its way to the audio device module: capture pushes 48 kHz mono float buffers into
// a 120 ms ring, and as the module's observer this installs the source node the engine's render thread
// reads the ring through.
class WebRTCSystemAudioSource final : public rtc::RtcAudioDeviceObserver {
public:
    static constexpr std::int64_t kCapacity = 5760;

    using Log = std::function<void(std::string_view)>;
    // Lines go to `log` (the media trace by default).
    explicit WebRTCSystemAudioSource(Log log = {});

    // Other formats are ignored and not counted.
    void push(const rtc::RtcAudioBuffer& buffer);
    // Capture stopped: the ring is emptied and disabled.
    void stop();

    WebRTCAudioBuffer& buffer() { return buffer_; }
    const WebRTCAudioBuffer& buffer() const { return buffer_; }
    std::shared_ptr<rtc::RtcAudioSourceNode> sourceNode() const;

    int didCreateEngine(rtc::RtcAudioEngine& engine) override;
    int willEnableEngine(rtc::RtcAudioEngine& engine, bool playoutEnabled, bool recordingEnabled) override;
    int willStartEngine(rtc::RtcAudioEngine& engine, bool playoutEnabled, bool recordingEnabled) override;
    int didStopEngine(rtc::RtcAudioEngine& engine, bool playoutEnabled, bool recordingEnabled) override;
    int didDisableEngine(rtc::RtcAudioEngine& engine, bool playoutEnabled, bool recordingEnabled) override;
    int willReleaseEngine(rtc::RtcAudioEngine& engine) override;
    // Refused (-1) outside manual rendering or when the engine offers its own input node.
    int configureInput(rtc::RtcAudioEngine& engine, const rtc::RtcAudioSourceNode* inputSource,
                       const rtc::RtcAudioFormat& format) override;
    int configureOutput(rtc::RtcAudioEngine& engine, const rtc::RtcAudioFormat& format) override;
    void didReceiveSpeechActivityEvent(int event) override;
    void didUpdateDevices() override;

private:
    const Log log_;
    WebRTCAudioBuffer buffer_{kCapacity};
    mutable std::mutex nodeLock_;
    std::shared_ptr<rtc::RtcAudioSourceNode> source_;
};

}  // namespace lumorra::webrtc
