// Model lines through the real tray panel program: the UI shell rewrites the whole model on every change,
// so the program must keep up with 1 MiB lines of 2,000 sessions. Each line is written, then its
// "updated" event read before the next one goes out.
#include "LargePanelModel.h"

#include "TrayPanelKit/testing/AssetPainter.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using lumorra::testing::ChildProcess;

// Ten digits, so that every later revision keeps the line's length and can be written over it in place.
constexpr std::int64_t kFirstRevision = 1'000'000'000;

void LargeModelLinesThroughTheProgram(benchmark::State& state) {
    lumorra::testing::XvfbServer xvfb({"-noreset", "-extension", "MIT-SHM"}, "1440x900x24");
    if (xvfb.display.empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    lumorra::testing::TemporaryHome home;
    const std::string root = (home.path() / "assets").string();
    lumorra::tray::testing::writeSampleAssetRoot(root);
    ::setenv("DISPLAY", xvfb.display.c_str(), 1);
    // No session bus: the status button is refused and the program goes on with the panel alone.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.path() / "no-bus").string()).c_str(), 1);

    std::string line = lumorra::tray::bench::largeModelLine(kFirstRevision) + "\n";
    const std::string marker = "\"revision\":" + std::to_string(kFirstRevision);
    const std::size_t digits = line.find(marker) + marker.size() - 10;

    ChildProcess child(LUMORRA_TRAY_PANEL_PROGRAM, {"--assets", root});
    if (child.readLine() != R"({"event":"ready"})") {
        state.SkipWithError("the program did not start");
        return;
    }
    std::int64_t revision = kFirstRevision;
    for (auto _ : state) {
        ++revision;
        line.replace(digits, 10, std::to_string(revision));
        const std::string expected = R"({"event":"updated","revision":)" + std::to_string(revision) + "}";
        if (!child.write(line) || child.readLine() != expected) {
            state.SkipWithError("a line was not answered with its update");
            break;
        }
    }
    child.closeInput();
    child.wait();
    const double lines = static_cast<double>(state.iterations());
    state.counters["lines_per_s"] = benchmark::Counter(lines, benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] = benchmark::Counter(lines * static_cast<double>(line.size()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(LargeModelLinesThroughTheProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
