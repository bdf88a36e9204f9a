#include "dictation/MacDictationMicrophone.h"
#include "dictation/StreamingPcmConverter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using lumorra::platform::AudioFormat;
using lumorra::platform::AudioSampleType;

// What the microphone's tap does for one 100 ms buffer of 48 kHz stereo: resample to 16 kHz int16 with the
// live converter, then the level of the bytes.
void BM_ConvertAndLevel(benchmark::State& state) {
    const AudioFormat input{AudioSampleType::float32, 48000, 2};
    auto converter = lumorra::platform::makeAudioConverter(input, lumorra::mackit::MacDictationMicrophone::kTargetFormat);
    std::vector<float> samples(4800 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3F * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i / 2) / 48000));
    const lumorra::platform::AudioInputBuffer buffer{input, 4800, samples};
    for (auto _ : state) {
        auto bytes = lumorra::mackit::StreamingPcmConverter::convert(buffer, *converter);
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(lumorra::mackit::MacDictationMicrophone::level(*bytes));
    }
    state.counters["buffers_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ConvertAndLevel);

}  // namespace
