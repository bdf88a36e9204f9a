// The host's frame path: the replay pool's copy (the one pixel copy a sent frame costs) and the
// cadence pacer replaying a static screen at 60 fps on the real clock.
#include "LumorraCore/async/Runtime.h"
#include "LumorraRemoteMac/capture/HostFrameCadencePacer.h"
#include "LumorraRemoteMac/capture/HostReplayBufferPool.h"
#include "LumorraRemoteMac/capture/HostReplayFrameHold.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using lumorra::host::HostCapturedFrame;
using lumorra::host::HostFrameCadencePacer;
using lumorra::host::HostReplayBufferPool;
using lumorra::host::HostReplayFrameHold;
using lumorra::platform::PixelBuffer;
using lumorra::platform::PixelBufferLock;
using lumorra::platform::PixelBufferLockMode;
using lumorra::platform::PixelBufferSpec;

void ReplayPoolCopy(benchmark::State& state) {
    PixelBuffer source(PixelBufferSpec{state.range(0), state.range(1)});
    {
        // The inner block ends the write lock before the pool reads the source. The fill covers
        // whole rows, including any padding past the visible width.
        PixelBufferLock lock(source, PixelBufferLockMode::readWrite);
        std::memset(source.baseAddress(0), 0x5a, source.bytesPerRow(0) * static_cast<std::size_t>(source.height()));
    }
    HostReplayBufferPool pool(4);
    // Counts four bytes for each visible pixel and leaves row padding out: 1920 × 1080 gives
    // 8,294,400 bytes a frame.
    const auto frameBytes = static_cast<double>(source.width() * source.height() * 4);
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The copy is released at the end of each iteration, so the loop holds one at a time and
        // later rounds can draw on the pool again.
        auto copy = pool.copy(source);
        if (!copy) {
            state.SkipWithError("copy failed");
            break;
        }
        benchmark::DoNotOptimize(copy.get());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const auto frames = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(frames * frameBytes));
    // Guards both divisions. As an example, 1000 frames of 1920 × 1080 in one second give about
    // 8.29 GB/s and 1 ms per frame.
    if (frames > 0 && seconds > 0) {
        state.counters["GB_per_s"] = frames * frameBytes / 1e9 / seconds;
        state.counters["ms_per_frame"] = seconds * 1e3 / frames;
    }
}
BENCHMARK(ReplayPoolCopy)->Args({1920, 1080})->Args({2560, 1440})->UseRealTime();

// Five seconds of a static screen: every slot is a replay of the held frame.
void PacerStaticScreen60(benchmark::State& state) {
    for (auto _ : state) {
        lumorra::core::Runtime runtime(1, 0);
        HostReplayFrameHold hold;
        HostCapturedFrame frame;
        frame.pixelBuffer = std::make_shared<PixelBuffer>(PixelBufferSpec{1920, 1080});
        // The frame goes into the hold before the pacer starts, so there is something to replay
        // from the first slot on.
        hold.consider(frame, [] { return true; });

        std::vector<std::chrono::steady_clock::time_point> arrivals;
        // Five seconds at 60 fps make about 300 arrivals, so 400 places keep the vector from
        // reallocating, and disturbing the timing, while the pacer runs.
        arrivals.reserve(400);
        auto pacer = HostFrameCadencePacer::create(runtime.workers());
        // Nothing offers the pacer a live frame here; what reaches the first callback comes from
        // the second, which takes a snapshot of the hold.
        pacer->activate(
            60, [&arrivals](const HostCapturedFrame&) { arrivals.push_back(std::chrono::steady_clock::now()); },
            [&hold] { return hold.snapshotAndBump(1); });
        std::this_thread::sleep_for(std::chrono::seconds(5));
        pacer->deactivate();

        std::vector<double> intervals;
        // Starts at 1 because each interval needs an earlier arrival: 300 arrivals give 299
        // intervals, and none or one gives an empty list.
        for (std::size_t i = 1; i < arrivals.size(); ++i) {
            intervals.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
        }
        // Must come before the statistics, since the mean would divide by zero and both the
        // percentile and the maximum would read from an empty vector.
        if (intervals.empty()) {
            state.SkipWithError("no replays");
            break;
        }
        const double slotMs = 1e3 / 60;
        double sum = 0;
        std::vector<double> jitter;
        for (double ms : intervals) {
            sum += ms;
            // Early and late count alike: against a slot of 16.67 ms, intervals of 13.33 ms and 20
            // ms both give 3.33 ms of jitter.
            jitter.push_back(std::abs(ms - slotMs));
        }
        std::sort(jitter.begin(), jitter.end());
        const double meanMs = sum / static_cast<double>(intervals.size());
        // With 299 intervals the index is 299 * 99 / 100 = 296, which leaves two larger values
        // above it.
        const double p99JitterMs = jitter[std::min(jitter.size() - 1, jitter.size() * 99 / 100)];
        const double maxGapMs = *std::max_element(intervals.begin(), intervals.end());
        state.counters["mean_interval_ms"] = meanMs;
        state.counters["p99_jitter_ms"] = p99JitterMs;
        state.counters["max_gap_ms"] = maxGapMs;
        state.counters["frames"] = static_cast<double>(arrivals.size());
        std::printf("pacer 60 fps static screen: %zu frames, mean interval %.3f ms, p99 jitter %.3f ms, largest gap %.3f ms\n",
                    arrivals.size(), meanMs, p99JitterMs, maxGapMs);
    }
}
// One iteration is fixed because each takes five seconds and overwrites the counters of the one
// before. Real time is used since the thread mostly sleeps, which costs hardly any CPU time.
BENCHMARK(PacerStaticScreen60)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
