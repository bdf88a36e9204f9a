#include "LumorraPlatform/media/CaptureSample.h"

#include <algorithm>

namespace lumorra::platform {

std::size_t CaptureAudio::bytesPerFrame() const noexcept {
    if (channels < 1) return 0;
    const std::size_t sampleBytes = format == AudioSampleFormat::float32 ? 4 : 2;
    return static_cast<std::size_t>(channels) * sampleBytes;
}

std::optional<std::size_t> CaptureSample::copyPCM(std::span<std::uint8_t> destination) const {
    if (!isValid || !dataReady || !audio || audio->sampleCount < 0) return std::nullopt;
    const std::size_t bytes = audio->bytesPerFrame() * static_cast<std::size_t>(audio->sampleCount);
    // A sample whose data is shorter than its count claims is damaged; nothing of it is copied.
    if (bytes > audio->pcm.size() || bytes > destination.size()) return std::nullopt;
    std::copy_n(audio->pcm.begin(), bytes, destination.begin());
    return bytes;
}

}  // namespace lumorra::platform
