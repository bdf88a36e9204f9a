#include "dictation/MacDictationHoldDetector.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using lumorra::mackit::MacDictationHoldDetector;
namespace flags = lumorra::mackit::MacModifierFlags;

// A mix like a typing session: modifier changes of fn and Shift, letters, Escape, the globe key and ticks.
std::vector<MacDictationHoldDetector::Input> mixedInputs(std::size_t count) {
    std::mt19937 random(7);
    const std::uint64_t modifierWords[] = {0, flags::fn, flags::fn | flags::shift, flags::shift, flags::fn | 0x010000};
    const std::uint16_t keys[] = {0, 12, 53, 179};
    std::vector<MacDictationHoldDetector::Input> inputs;
    inputs.reserve(count);
    double at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        at += 0.01 + 0.05 * (random() % 8);
        switch (random() % 3) {
            case 0: inputs.emplace_back(MacDictationHoldDetector::FlagsChanged{modifierWords[random() % 5], at}); break;
            case 1: inputs.emplace_back(MacDictationHoldDetector::KeyDown{keys[random() % 4], at}); break;
            default: inputs.emplace_back(MacDictationHoldDetector::Tick{at}); break;
        }
    }
    return inputs;
}

void BM_HoldDetectorStep(benchmark::State& state) {
    const auto inputs = mixedInputs(1'000'000);
    std::size_t begins = 0;
    for (auto _ : state) {
        MacDictationHoldDetector detector;
        for (const auto& input : inputs) {
            const auto output = detector.step(input);
            begins += std::holds_alternative<MacDictationHoldDetector::Begin>(output) ? 1 : 0;
        }
        benchmark::DoNotOptimize(begins);
    }
    state.counters["inputs_per_s"] =
        benchmark::Counter(static_cast<double>(inputs.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HoldDetectorStep)->Unit(benchmark::kMillisecond);

}  // namespace
