#include "dictation/MacDictationEditLearning.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using lumorra::mackit::MacDictationEditLearning;

// A field of 16 KiB of prose with one dictated sentence in the middle, corrected by one letter.
void BM_CorrectedTermLargeField(benchmark::State& state) {
    std::string filler;
    while (filler.size() < 8'000) filler += "Some earlier text, typed by hand. ";
    const std::string dictated = "I use Kubernetis daily";
    const std::string baseline = filler + dictated + " " + filler;
    std::string current = baseline;
    current.replace(filler.size() + dictated.find("tis"), 3, "tes");
    const auto start = static_cast<std::int64_t>(MacDictationEditLearning::characters(filler).size());
    const MacDictationEditLearning::CharacterRange inserted{start, start + static_cast<std::int64_t>(dictated.size())};
    for (auto _ : state) {
        auto term = MacDictationEditLearning::correctedTerm(baseline, inserted, current);
        if (!term) state.SkipWithError("no term learnt");
        benchmark::DoNotOptimize(term);
    }
    state.counters["calls_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["field_bytes"] = static_cast<double>(baseline.size());
}
BENCHMARK(BM_CorrectedTermLargeField)->Unit(benchmark::kMillisecond);

}  // namespace
