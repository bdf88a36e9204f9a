// What drawing the tray panel costs as the account grows: at 12, 1,000 and 10,000 sessions, one frame of an
// open panel whose model is still (only the mascot moves), one frame that paints the whole window again,
// one click of the mouse wheel over the session list (the list scrolled, the rows under the pointer found,
// the change painted) and one model update (the line decoded, the content rebuilt, the change painted).
// Each reports the median of its iterations in milliseconds.
#include "TrayPanelKit/panel/PanelController.h"
#include "TrayPanelKit/testing/AssetPainter.h"
#include "TrayPanelKit/testing/PanelModelWriter.h"
#include "TrayPanelKit/ui/ScrollView.h"
#include "TrayPanelKit/ui/View.h"

#include "window/TrayWindow.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lumorra::tray;

// A model as the UI shell sends it: a stage, switches, rows in every section and `count` sessions, four in
// every twenty in an open folder, with sublabels, tones and brand logos.
std::string modelLine(std::int64_t revision, std::int64_t count) {
    const auto entry = [](std::string type, std::string label, std::optional<std::string> icon, std::int64_t action) {
        PanelEntry out;
        out.type = std::move(type);
        out.label = std::move(label);
        out.icon = std::move(icon);
        out.action = action;
        return out;
    };
    PanelModel model;
    model.revision = revision;
    model.language = "en";
    PanelSections panel;
    panel.scope = "account";
    panel.stage = PanelStage{"work", "Three agents at work", "2 waiting for you", false};
    PanelEntry local = entry("item", "Local", std::nullopt, 1);
    local.checked = true;
    PanelEntry remote = entry("item", "Remote", std::nullopt, 2);
    remote.checked = false;
    panel.header = {local, remote, entry("item", "Open Lumorra", "app-window", 3)};
    panel.navigation = {entry("item", "New session", "square-pen", 4), entry("item", "Agents", "bot", 5)};
    panel.sessions = {entry("caption", "Sessions  Today", std::nullopt, 0)};
    const auto session = [&](std::int64_t i) {
        PanelEntry out = entry("item", "Refactor the sign-in flow " + std::to_string(i), "message-square", 100 + i);
        out.sublabel = std::to_string(i % 59 + 1) + " min";
        out.tone = i % 3 == 0 ? "online" : "attention";
        if (i % 4 == 1) out.logos = std::vector<std::string>{"claude", "codex"};
        return out;
    };
    for (std::int64_t made = 0; made < count;) {
        if (made % 20 == 0 && made + 4 <= count) {
            PanelEntry folder = entry("submenu", "Project " + std::to_string(made / 20), "folder", 0);
            folder.folderId = "p" + std::to_string(made);
            folder.collapsed = false;
            folder.entries = std::vector<PanelEntry>{};
            for (int k = 0; k < 4; ++k) folder.entries->push_back(session(made++));
            panel.sessions.push_back(std::move(folder));
        } else {
            panel.sessions.push_back(session(made++));
        }
    }
    panel.workspace = {entry("item", "Workspace", "folder", 6)};
    panel.controls = {entry("item", "Remote access", "monitor-up", 7)};
    panel.footer = {entry("item", "Settings", "settings", 8), entry("item", "Quit", "power", 9)};
    model.panel = panel;
    return testing::writePanelModelLine(model);
}

// The controller under its own X server on the manual clock, its panel open in preview (no opening motion),
// landed, the mascot's loops running.
struct Panel {
    explicit Panel(std::int64_t sessions) : xvfb({"-noreset", "-extension", "MIT-SHM"}, "1440x900x24") {
        if (xvfb.display.empty()) return;
        clock.attach(io);
        root = home.path() / "assets";
        testing::writeSampleAssetRoot(root);
        PanelServices services;
        services.mainExecutor = io.get_executor();
        services.clock = &clock;
        services.displayName = xvfb.display;
        controller = PanelController::create(root, services);
        controller->applicationDidFinishLaunching();
        line = modelLine(1, sessions);
        controller->receive(line);
        controller->showPreview();
        clock.advance(std::chrono::seconds(2));
    }
    TrayWindow& window() { return controller->panel(); }

    lumorra::testing::XvfbServer xvfb;
    lumorra::testing::TemporaryHome home;
    std::filesystem::path root;
    lumorra::core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    std::shared_ptr<PanelController> controller;
    std::string line;
};

// Runs `step` once per iteration and reports the median of the iterations' wall times.
template <class Step>
void medianOf(benchmark::State& state, Step step) {
    std::vector<double> ms;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        step();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    if (ms.empty()) return;
    std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(ms.size() / 2), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
}

void StillPanelFrame(benchmark::State& state) {
    Panel panel(state.range(0));
    if (!panel.controller) {
        state.SkipWithError("no panel (Xvfb did not start)");
        return;
    }
    // One tick of the frame loop: the mascot's box is drawn and copied onto the window.
    medianOf(state, [&] { panel.clock.advance(TrayWindow::kFrameInterval); });
}
BENCHMARK(StillPanelFrame)->Arg(12)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void WholeWindowFrame(benchmark::State& state) {
    Panel panel(state.range(0));
    if (!panel.controller) {
        state.SkipWithError("no panel (Xvfb did not start)");
        return;
    }
    medianOf(state, [&] {
        panel.window().contentView()->setNeedsDisplay();
        panel.window().display();
    });
}
BENCHMARK(WholeWindowFrame)->Arg(12)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void WheelClick(benchmark::State& state) {
    Panel panel(state.range(0));
    if (!panel.controller) {
        state.SkipWithError("no panel (Xvfb did not start)");
        return;
    }
    const lumorra::tray::ui::ScrollView& list = *panel.controller->listScroll();
    const lumorra::tray::ui::Rect over = list.rectInRoot(list.bounds());
    const lumorra::tray::ui::Point pointer{over.x + 40, over.y + over.height / 2};
    // Down, and back up at the end of a short list or of the first few thousand points of a long one.
    double step = 1;
    medianOf(state, [&] {
        const double before = list.clipOrigin().y;
        panel.window().scrollWheel(pointer, 0, step);
        if (list.clipOrigin().y == before || list.clipOrigin().y >= 4000) step = -step;
    });
}
BENCHMARK(WheelClick)->Arg(12)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void ModelUpdate(benchmark::State& state) {
    Panel panel(state.range(0));
    if (!panel.controller) {
        state.SkipWithError("no panel (Xvfb did not start)");
        return;
    }
    state.counters["line_bytes"] = static_cast<double>(panel.line.size());
    // A line of the same revision is accepted and rebuilt in full, as every accepted line is.
    medianOf(state, [&] {
        panel.controller->receive(panel.line);
        panel.window().display();
    });
}
BENCHMARK(ModelUpdate)->Arg(12)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
