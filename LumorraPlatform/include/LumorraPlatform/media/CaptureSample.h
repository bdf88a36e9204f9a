#pragma once

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraPlatform/system/PlatformDictionary.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumorra::platform {

// What a capture stream's output delivers: screen pictures, system audio or microphone audio.
enum class CaptureOutputType { screen, audio, microphone };

// A screen sample's frame status (the attachment under CaptureSample::frameStatusKey): only
// `complete` carries a new picture.
enum class CaptureFrameStatus : std::int64_t { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };

enum class AudioSampleFormat { float32, int16 };

// The PCM of an audio sample: `sampleCount` frames of `channels` interleaved samples each.
struct CaptureAudio {
    double sampleRate = 0;
    std::int64_t channels = 0;
    AudioSampleFormat format = AudioSampleFormat::float32;
    std::int64_t sampleCount = 0;
    std::vector<std::uint8_t> pcm;

    std::size_t bytesPerFrame() const noexcept;
    bool operator==(const CaptureAudio&) const = default;
};

// One sample a capture stream hands its output. Nothing in it is checked: a stream may deliver an
// invalid or unready sample, one without a picture, or a presentation time that is NaN or negative,
// and the receiver decides what to drop.
struct CaptureSample {
    static constexpr std::string_view frameStatusKey = "SCStreamUpdateFrameStatus";

    bool isValid = true;
    bool dataReady = true;
    CaptureOutputType outputType = CaptureOutputType::screen;
    std::shared_ptr<PixelBuffer> imageBuffer;  // screen samples; shared, never copied
    double presentationSeconds = std::numeric_limits<double>::quiet_NaN();
    // The per-sample attachments; none when the sample has no attachment array.
    std::optional<std::vector<PlatformDictionary>> attachments;
    std::optional<CaptureAudio> audio;  // audio samples

    // Copies the audio's PCM into the front of `destination`; the number of bytes copied, or none when
    // the sample is not valid and ready, has no audio, or the PCM does not fit.
    std::optional<std::size_t> copyPCM(std::span<std::uint8_t> destination) const;
};

}  // namespace lumorra::platform
