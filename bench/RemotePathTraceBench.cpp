// record() calls per second into one path trace, from 1 and from 4 threads at once (the video
// pipeline records from its encoder, decoder, source and sink threads, per frame).
//
// Counter: events_per_s, record calls per second of all threads together. Each call checks the stage
// and value names, takes the trace's lock and appends or, once the 1,024 events between two drains
// are taken, counts the event as dropped: the same checks and lock, without the append. The trace's
// own 1 s timer drains on the blocking pool as in production.
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTrace.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using lumorra::webrtc::RemotePathTrace;

struct Shared {
    std::unique_ptr<lumorra::testing::TemporaryHome> home;
    std::unique_ptr<lumorra::core::Runtime> runtime;
    std::shared_ptr<RemotePathTrace> trace;
};
Shared shared;

void RecordFrameEvents(benchmark::State& state) {
    if (state.thread_index() == 0) {
        shared.home = std::make_unique<lumorra::testing::TemporaryHome>();
        shared.runtime = std::make_unique<lumorra::core::Runtime>(1, 1);
        shared.trace = RemotePathTrace::create("e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "host",
                                               shared.home->path() / "traces", 600, 1024, std::nullopt, false,
                                               lumorra::core::systemClock(), shared.runtime->blocking());
    }
    double time = 100;
    for (auto _ : state) {
        shared.trace->record("encoderOutput", time, {{"rtp", 90'000}, {"bytes", 14'336}, {"key", 0}});
        time += 0.001;
    }
    // Summed over the threads.
    state.counters["events_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (state.thread_index() == 0) {
        shared.trace.reset();
        shared.runtime.reset();
        shared.home.reset();
    }
}
BENCHMARK(RecordFrameEvents)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
