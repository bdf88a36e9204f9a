#pragma once

#include "LumorraPlatform/capture/CaptureStreamOutput.h"
#include "LumorraRemoteWebRTC/audio/WebRTCSystemAudioSource.h"

#include <functional>
#include <memory>
#include <mutex>

namespace lumorra::host {

// The audio-only stream's output and delegate. Its lock is held across the push into the source, so
// once deactivate() has returned no buffer reaches the source (lock order: this, then the ring's).
class SystemAudioOutput final : public platform::CaptureStreamOutput, public platform::CaptureStreamDelegate {
public:
    SystemAudioOutput(std::shared_ptr<webrtc::WebRTCSystemAudioSource> source, std::function<void()> onStop);

    void didOutputSample(const platform::CaptureSample& sample, platform::CaptureOutputType type) override;
    // Calls onStop once, and only while active.
    void didStopWithError(std::exception_ptr error) override;

    void deactivate();
    bool active() const;

private:
    mutable std::mutex lock_;
    bool active_ = true;
    const std::shared_ptr<webrtc::WebRTCSystemAudioSource> source_;
    const std::function<void()> onStop_;
};

}  // namespace lumorra::host
