#pragma once

#include "LumorraPlatform/media/CaptureSample.h"
#include "LumorraRemoteWebRTC/rtc/RtcMediaTypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumorra::host {

// One decoded system-audio buffer: 48 kHz mono float32 PCM, `frames` samples.
struct HostSystemAudioBuffer {
    std::size_t frames = 0;
    std::vector<std::uint8_t> data;

    webrtc::rtc::RtcAudioBuffer view() const {
        return {.sampleRate = 48000, .channels = 1, .format = webrtc::rtc::RtcAudioSampleFormat::float32,
                .frames = frames, .data = data};
    }
};

namespace HostSystemAudioPCM {
// The sample's PCM as the system-audio source takes it, or none: only valid, ready samples of
// 1...48000 frames at exactly 48 kHz, one channel, float32 pass; nothing is converted.
std::optional<HostSystemAudioBuffer> decode(const platform::CaptureSample& sample);
}  // namespace HostSystemAudioPCM

}  // namespace lumorra::host
