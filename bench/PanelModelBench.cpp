// The tray panel's hot paths: decoding a large model line (the UI shell rewrites it on every change) and
// the session search, which folds every title on each keystroke.
#include "TrayPanelKit/model/PanelModel.h"
#include "TrayPanelKit/testing/PanelModelWriter.h"

#include <benchmark/benchmark.h>

namespace {

using lumorra::tray::PanelEntry;
using lumorra::tray::PanelModel;
using lumorra::tray::PanelQuotaRing;

constexpr std::size_t kSessions = 2000;
constexpr std::size_t kLineBytes = 1 << 20;

PanelEntry session(std::size_t i, const std::string& padding) {
    PanelEntry entry;
    entry.type = "item";
    entry.label = "R\xc3\xa9sum\xc3\xa9 session " + std::to_string(i) + " \xc3\xa9t\xc3\xa9 caf\xc3\xa9";
    entry.icon = "message-square";
    entry.sublabel = padding;
    entry.action = static_cast<std::int64_t>(i);
    entry.checked = i % 7 == 0;
    entry.tone = "online";
    entry.logos = std::vector<std::string>{"codex", "grok"};
    entry.quota = std::vector<PanelQuotaRing>{{"codex", 42.5, false, "Codex 42%", true, false},
                                              {"grok", 7.0, true, "Grok 7%", std::nullopt, true}};
    return entry;
}

PanelModel modelWithSublabel(const std::string& padding) {
    PanelModel model;
    model.revision = 9;
    model.language = "en";
    model.panel.emplace();
    model.panel->scope = "account";
    for (std::size_t i = 0; i < kSessions; ++i) model.panel->sessions.push_back(session(i, padding));
    return model;
}

// A line of 2,000 sessions padded through their sublabels to 1 MiB.
const std::string& largeLine() {
    static const std::string line = [] {
        const std::size_t bare = lumorra::tray::testing::writePanelModelLine(modelWithSublabel("")).size();
        const std::size_t pad = kLineBytes > bare ? (kLineBytes - bare) / kSessions : 0;
        return lumorra::tray::testing::writePanelModelLine(modelWithSublabel(std::string(pad, 'x')));
    }();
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
    const PanelModel model = lumorra::tray::decodePanelModel(largeLine());
    const std::vector<PanelEntry>& sessions = model.panel->sessions;
    std::size_t found = 0;
    for (auto _ : state) {
        for (const PanelEntry& entry : sessions) found += entry.matches("ETE CAFE") ? 1 : 0;
    }
    if (found != sessions.size() * static_cast<std::size_t>(state.iterations())) state.SkipWithError("a title was not found");
    state.counters["searches_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SearchTwoThousandTitles)->Unit(benchmark::kMillisecond);

}  // namespace
