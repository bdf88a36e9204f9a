// Per-frame cost of X11 screen capture on a private 1920x1080 Xvfb: one grab of the whole display,
// the scale to 1280x720 BGRA into a pooled buffer, and the delivery to the output's queue. Each
// iteration forces one frame (an in-place filter update) and waits for it; the second case leaves
// one window out, which composes the picture window by window.
//
// Counters: median_ms, the median milliseconds from the forcing call to the delivered frame, and
// frames_per_s, frames delivered per second of that loop.
#include "LumorraPlatform/capture/SystemScreenCaptureService.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <X11/Xlib.h>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace lumorra::platform;
namespace asio = lumorra::core::asio;

class CountingOutput final : public CaptureStreamOutput {
public:
    void didOutputSample(const CaptureSample&, CaptureOutputType) override {
        std::scoped_lock hold(lock_);
        ++frames_;
        changed_.notify_all();
    }
    // Waits until more than `seen` frames arrived; the new count.
    std::uint64_t waitBeyond(std::uint64_t seen) {
        std::unique_lock hold(lock_);
        changed_.wait(hold, [&] { return frames_ > seen; });
        return frames_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t frames_ = 0;
};

void waitFor(const std::function<void(CaptureCompletion)>& call) {
    std::promise<void> done;
    call([&done](std::exception_ptr) { done.set_value(); });
    done.get_future().wait();
}

void GrabScaleDeliver(benchmark::State& state) {
    const bool exclude = state.range(0) != 0;
    lumorra::testing::XvfbServer server({"-noreset"}, "1920x1080x24");
    if (server.display.empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    // A few windows to compose, one of them to leave out.
    Display* client = XOpenDisplay(server.display.c_str());
    std::vector<Window> windows;
    for (int n = 0; n < 4; ++n) {
        windows.push_back(XCreateSimpleWindow(client, DefaultRootWindow(client), 100 * n, 80 * n, 800, 600, 0, 0,
                                              0x204060u * static_cast<unsigned>(n + 1)));
        XMapWindow(client, windows.back());
    }
    XSync(client, False);

    lumorra::core::Runtime runtime(2, 1);
    SystemScreenCaptureService service(server.display, runtime.blocking());
    const auto content = asio::co_spawn(runtime.workers(), service.shareableContent(), asio::use_future).get();
    CaptureContentFilter filter{content.displays.at(0).displayID, {}};
    if (exclude) filter.excludedWindows.push_back(static_cast<std::uint32_t>(windows[1]));
    CaptureStreamConfiguration configuration;
    configuration.width = 1280;
    configuration.height = 720;
    configuration.minimumFrameIntervalTimescale = 1000;
    auto output = std::make_shared<CountingOutput>();
    auto stream = service.makeStream(filter, configuration, {});
    stream->addOutput(output, CaptureOutputType::screen, asio::make_strand(runtime.workers()));
    waitFor([&](CaptureCompletion done) { stream->startCapture(done); });
    std::uint64_t seen = output->waitBeyond(0);

    std::vector<double> milliseconds;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        stream->updateContentFilter(filter, {});
        seen = output->waitBeyond(seen);
        milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    waitFor([&](CaptureCompletion done) { stream->stopCapture(done); });
    XCloseDisplay(client);

    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["median_ms"] = milliseconds.empty() ? 0 : milliseconds[milliseconds.size() / 2];
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(GrabScaleDeliver)->Arg(0)->Arg(1)->ArgName("exclusion")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
