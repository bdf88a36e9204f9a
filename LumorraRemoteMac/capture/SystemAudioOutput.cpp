#include "LumorraRemoteMac/capture/SystemAudioOutput.h"

#include "LumorraRemoteMac/capture/HostSystemAudioPCM.h"

namespace lumorra::host {

SystemAudioOutput::SystemAudioOutput(std::shared_ptr<webrtc::WebRTCSystemAudioSource> source,
                                     std::function<void()> onStop)
    : source_(std::move(source)), onStop_(std::move(onStop)) {}

void SystemAudioOutput::didOutputSample(const platform::CaptureSample& sample, platform::CaptureOutputType type) {
    if (type != platform::CaptureOutputType::audio) return;
    const auto pcm = HostSystemAudioPCM::decode(sample);
    if (!pcm) return;
    const std::scoped_lock hold(lock_);
    if (active_) source_->push(pcm->view());
}

void SystemAudioOutput::didStopWithError(std::exception_ptr) {
    bool wasActive = false;
    {
        const std::scoped_lock hold(lock_);
        wasActive = active_;
        active_ = false;
    }
    if (wasActive && onStop_) onStop_();
}

void SystemAudioOutput::deactivate() {
    const std::scoped_lock hold(lock_);
    active_ = false;
}

bool SystemAudioOutput::active() const {
    const std::scoped_lock hold(lock_);
    return active_;
}

}  // namespace lumorra::host
