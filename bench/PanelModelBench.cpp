// The tray panel's hot paths: decoding a large model line (the UI shell rewrites it on every change) and
// the session search, which folds every title on each keystroke.
#include "LargePanelModel.h"

#include <benchmark/benchmark.h>

namespace {

using lumorra::tray::PanelEntry;
using lumorra::tray::PanelModel;

// Built on first use and shared by both benchmarks, since the library may call a benchmark
// function several times while it settles on an iteration count.
const std::string& largeLine() {
    static const std::string line = lumorra::tray::bench::largeModelLine(9);
    return line;
}

void DecodeLargeModelLine(benchmark::State& state) {
    const std::string& line = largeLine();
    for (auto _ : state) benchmark::DoNotOptimize(lumorra::tray::decodePanelModel(line));
    const double lines = static_cast<double>(state.iterations());
    state.counters["lines_per_s"] = benchmark::Counter(lines, benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] = benchmark::Counter(lines * static_cast<double>(line.size()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(DecodeLargeModelLine)->Unit(benchmark::kMillisecond);

void SearchTwoThousandTitles(benchmark::State& state) {
    // Decoded outside the timed loop. The model has to stay alive as long as the reference to its
    // sessions, and the line has to contain a panel.
    const PanelModel model = lumorra::tray::decodePanelModel(largeLine());
    const std::vector<PanelEntry>& sessions = model.panel->sessions;
    std::size_t found = 0;
    for (auto _ : state) {
        for (const PanelEntry& entry : sessions) found += entry.matches("ETE CAFE") ? 1 : 0;
    }
    // An entry adds at most 1 per pass, so a single miss in any pass breaks the equality: 2,000
    // sessions over 10 passes must give exactly 20,000. The sum also keeps the matches from being
    // optimized away.
    if (found != sessions.size() * static_cast<std::size_t>(state.iterations())) state.SkipWithError("a title was not found");
    state.counters["searches_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SearchTwoThousandTitles)->Unit(benchmark::kMillisecond);

}  // namespace
