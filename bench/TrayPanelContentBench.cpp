// The tray panel's content over a large account: 2,000 sessions with accented titles. Typing in the
// search field refills the session list and re-fits the window without rebuilding the panel; a model
// line rebuilds the whole content.
#include "LargePanelModel.h"

#include "TrayPanelKit/panel/PanelController.h"
#include "TrayPanelKit/testing/AssetPainter.h"
#include "TrayPanelKit/ui/SearchFieldView.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

namespace {

using namespace lumorra::tray;

struct Panel {
    Panel() : xvfb({"-noreset", "-extension", "MIT-SHM"}, "1440x900x24") {
        if (xvfb.display.empty()) return;
        root = home.path() / "assets";
        testing::writeSampleAssetRoot(root);
        PanelServices services;
        services.mainExecutor = io.get_executor();
        services.displayName = xvfb.display;
        controller = PanelController::create(root, services);
        controller->applicationDidFinishLaunching();
        // Short sublabels: the list's work, not the line's size, is measured.
        PanelModel model = bench::largeModel(1, "today");
        PanelEntry caption;
        caption.type = "caption";
        caption.label = "Sessions  Today";
        model.panel->sessions.insert(model.panel->sessions.begin(), caption);
        controller->receive(testing::writePanelModelLine(model));
    }
    lumorra::testing::XvfbServer xvfb;
    lumorra::testing::TemporaryHome home;
    std::filesystem::path root;
    lumorra::core::asio::io_context io;
    std::shared_ptr<PanelController> controller;
};

void SearchKeystrokeRefillsTheSessionList(benchmark::State& state) {
    Panel panel;
    if (!panel.controller || !panel.controller->search()) {
        state.SkipWithError("no panel (Xvfb did not start)");
        return;
    }
    // Queries that keep many, a few and one of the sessions, and then all of them again.
    const std::array<std::string, 4> queries{"cafe", "session 19", "session 1999", ""};
    std::size_t turn = 0;
    for (auto _ : state) {
        panel.controller->search()->setText(queries[turn++ % queries.size()]);
        panel.controller->controlTextDidChange();
        benchmark::DoNotOptimize(panel.controller->sessionButtons().size());
    }
    state.counters["keystrokes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SearchKeystrokeRefillsTheSessionList)->Unit(benchmark::kMillisecond)->UseRealTime();

void RebuildOfALargeModel(benchmark::State& state) {
    Panel panel;
    if (!panel.controller) {
        state.SkipWithError("no panel (Xvfb did not start)");
        return;
    }
    for (auto _ : state) {
        panel.controller->rebuild(false);
        benchmark::DoNotOptimize(panel.controller->sessionButtons().size());
    }
    state.counters["rebuilds_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RebuildOfALargeModel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
