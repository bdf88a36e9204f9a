#pragma once

#include "LumorraPlatform/audio/AudioConverter.h"

#include <cstdint>
#include <vector>

namespace lumorra::testing {

// A converter whose output format and errors the test sets. A conversion pulls input until the block
// has nothing more and writes, per input frame kept by the rate ratio, the input's first channel scaled
// to int16 (up to the capacity).
class ScriptedAudioConverter final : public platform::AudioConverter {
public:
    explicit ScriptedAudioConverter(platform::AudioFormat output) : output_(output) {}

    bool failNext = false;   // the next conversion reports an error
    std::uint32_t frames = 0;  // frames written per conversion at most; 0: by the rate ratio
    std::vector<std::uint32_t> capacities;  // of each output buffer seen
    std::vector<int> pulls;  // input buffers handed over per conversion
    int resets = 0;

    platform::AudioFormat outputFormat() const override { return output_; }
    bool convert(platform::AudioOutputBuffer& output, const InputBlock& input) override;
    void reset() override { ++resets; }

private:
    platform::AudioFormat output_;
};

}  // namespace lumorra::testing
