#pragma once

#include "LumorraPlatform/audio/AudioFormat.h"

#include <functional>
#include <memory>

namespace lumorra::platform {

// Turns input buffers of one format into another (rate, channels, sample type). The caller pulls input
// through a block; the converter keeps state between calls until reset. One thread at a time.
class AudioConverter {
public:
    enum class InputStatus { haveData, noDataNow, endOfStream };
    // Sets the status; the buffer only with haveData.
    using InputBlock = std::function<const AudioInputBuffer*(InputStatus& status)>;

    virtual ~AudioConverter() = default;

    virtual AudioFormat outputFormat() const = 0;
    // Fills `output` (frames ≤ capacity) until the block has nothing more; false on an error.
    virtual bool convert(AudioOutputBuffer& output, const InputBlock& input) = 0;
    virtual void reset() = 0;
};

// The live converter: float32 input of any channel count (the first channel is used) resampled to mono
// int16 or float32; none for other formats.
std::unique_ptr<AudioConverter> makeAudioConverter(const AudioFormat& from, const AudioFormat& to);

}  // namespace lumorra::platform
