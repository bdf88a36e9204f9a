#include "LumorraRemoteMac/capture/HostSystemAudioPCM.h"

namespace lumorra::host {

std::optional<HostSystemAudioBuffer> HostSystemAudioPCM::decode(const platform::CaptureSample& sample) {
    if (!sample.isValid || !sample.dataReady) return std::nullopt;
    if (!sample.audio) return std::nullopt;
    const platform::CaptureAudio& audio = *sample.audio;
    if (audio.sampleCount < 1 || audio.sampleCount > 48000) return std::nullopt;
    if (audio.sampleRate != 48000.0 || audio.channels != 1 || audio.format != platform::AudioSampleFormat::float32) {
        return std::nullopt;
    }
    HostSystemAudioBuffer buffer;
    buffer.frames = static_cast<std::size_t>(audio.sampleCount);
    buffer.data.resize(buffer.frames * sizeof(float));
    const auto copied = sample.copyPCM(buffer.data);
    if (!copied || *copied != buffer.data.size()) return std::nullopt;
    return buffer;
}

}  // namespace lumorra::host
