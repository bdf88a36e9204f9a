// Display capture's per-frame path: a screen sample through the output's epoch checks and the tracked
// frame handler (activity, replay hold) to the pacer, whose slot is due on every offer.
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraPlatform/media/CaptureSample.h"
#include "LumorraRemoteMac/capture/CaptureOutput.h"
#include "LumorraRemoteMac/capture/HostDisplayCapture.h"

#include <benchmark/benchmark.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

namespace asio = lumorra::core::asio;
using namespace lumorra;

// Uptime moves 10 ms on every read, so each offer finds its slot due; slot timers never fire.
class SteppingClock final : public core::Clock {
public:
    // fetch_add returns the old count, so the first read gives 10 ms and the second 20 ms. At 120
    // fps a slot is 8.33 ms, less than one step; a step below that would leave some offers early.
    // The counter is atomic so that reads from several threads still get distinct times.
    core::UptimePoint uptime() const override {
        return core::UptimePoint{std::chrono::milliseconds(10) * (ticks_.fetch_add(1) + 1)};
    }
    core::ContinuousPoint continuous() const override { return core::systemClock().continuous(); }
    core::WallPoint wall() const override { return core::systemClock().wall(); }
    // Suspends on a timer of 24 hours whatever deadline is asked for. Returning at once instead
    // would wake each waiting slot timer immediately.
    asio::awaitable<void> waitUntil(core::TimeBase, core::Duration) override {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(24));
        co_await timer.async_wait(asio::use_awaitable);
    }

private:
    mutable std::atomic<std::int64_t> ticks_{0};
};

void SampleToPacer(benchmark::State& state) {
    core::Runtime runtime{1, 1};
    SteppingClock clock;
    host::HostDisplayCapture::Services services;
    // The services hold a plain pointer, so the clock is declared before the component and
    // outlives it.
    services.clock = &clock;
    services.pool = runtime.workers();
    services.blocking = runtime.blocking();
    auto component = host::HostDisplayCapture::create(services, std::nullopt, false, std::nullopt);

    std::int64_t delivered = 0;
    // Live frames and replays both end in this sink, which is why the check after the loop asks
    // for at least one delivery per sample and not for an exact number.
    auto sink = [&delivered](const host::HostCapturedFrame&) { ++delivered; };
    const host::HostDisplayGeometry display{"1", {0, 0, 1920, 1080}, state.range(0), state.range(1)};
    host::CaptureOutput output(display, component->trackedFrameHandler(sink), {}, {});
    // The pacer has to be active before the first sample arrives. The lambda keeps its own handle
    // to the hold, which it asks for a replay.
    component->cadence()->activate(120, sink, [hold = component->replayHold()] { return hold->snapshotAndBump(1); });

    platform::CaptureSample sample;
    // One buffer serves all samples, so the loop neither allocates nor fills pixels.
    sample.imageBuffer =
        std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{state.range(0), state.range(1)});
    {
        platform::PixelBufferLock lock(*sample.imageBuffer, platform::PixelBufferLockMode::readWrite);
        std::memset(sample.imageBuffer->baseAddress(0), 0x5a,
                    sample.imageBuffer->bytesPerRow(0) * static_cast<std::size_t>(state.range(1)));
    }
    sample.attachments =
        std::vector<platform::PlatformDictionary>{{{"SCStreamUpdateFrameStatus", std::int64_t{0}}}};
    double seconds = 1;

    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Moves the presentation time on by one frame at 120 fps before each sample, so no two
        // samples carry the same time.
        seconds += 1.0 / 120;
        sample.presentationSeconds = seconds;
        output.didOutputSample(sample, platform::CaptureOutputType::screen);
    }
    const double elapsedNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - began).count();
    if (delivered < static_cast<std::int64_t>(state.iterations())) state.SkipWithError("a frame was not delivered");
    if (state.iterations() > 0) state.counters["ns_per_frame"] = elapsedNs / static_cast<double>(state.iterations());
    // Stops the cadence while delivered, which the sink refers to, still exists.
    component->cadence()->deactivate();
}
// The two sizes show whether the cost depends on the pixel count: a path that just passes the
// buffer along should cost about the same at both.
BENCHMARK(SampleToPacer)->Args({8, 8})->Args({1920, 1080})->UseRealTime();

}  // namespace
