/*
 * Stands in for a sample rate converter by picking the nearest earlier input frame, without
 * filtering. A convert() call asks for input four times, appends to the output, and logs the
 * capacity and the number of buffers received.
 */
#include "LumorraPlatform/testing/audio/ScriptedAudioConverter.h"

#include <algorithm>
#include <cmath>

namespace lumorra::testing {

bool ScriptedAudioConverter::convert(platform::AudioOutputBuffer& output, const InputBlock& input) {
    capacities.push_back(output.capacity);
    int handed = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {  // asks again after "none now", as a real one may
        auto status = InputStatus::endOfStream;
        const auto* buffer = input(status);
        if (status != InputStatus::haveData || !buffer) continue;
        ++handed;
        const double ratio = output_.sampleRate / std::max(buffer->format.sampleRate, 1.0);
        // From 48000 to 24000 Hz the ratio is 0.5: 480 input frames give 240, and output frame 3
        // reads input frame 6. An empty buffer gives 0, so the loop that computes frames - 1 is
        // skipped.
        auto count = static_cast<std::uint32_t>(buffer->frames * ratio);
        if (frames != 0) count = std::min(count, frames);
        count = std::min(count, output.capacity - output.frames);
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto source = std::min<std::size_t>(static_cast<std::size_t>(i / ratio), buffer->frames - 1);
            const float value = buffer->samples[source * buffer->format.channels];
            const auto at = std::size_t{output.frames + i} * output_.channels;
            if (output_.sample == platform::AudioSampleType::int16)
                output.int16[at] = static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0F, 1.0F) * 32767));
            else
                output.float32[at] = value;
        }
        output.frames += count;
    }
    pulls.push_back(handed);
    // Checked last, so a failed call has still consumed input and logged its pull.
    if (failNext) {
        failNext = false;
        return false;
    }
    return true;
}

}  // namespace lumorra::testing
