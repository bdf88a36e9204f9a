#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumorra::platform {

enum class AudioSampleType { float32, int16 };

// Interleaved linear PCM.
struct AudioFormat {
    AudioSampleType sample = AudioSampleType::float32;
    double sampleRate = 0;
    std::uint32_t channels = 0;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// Captured float32 frames, interleaved; valid only during the call that hands it over.
struct AudioInputBuffer {
    AudioFormat format;
    std::uint32_t frames = 0;
    std::span<const float> samples;  // frames × channels
};

// A buffer a converter fills: only the vector of the format's sample type holds room (capacity × channels).
struct AudioOutputBuffer {
    AudioFormat format;
    std::uint32_t capacity = 0;
    std::uint32_t frames = 0;
    std::vector<float> float32;
    std::vector<std::int16_t> int16;
};

}  // namespace lumorra::platform
