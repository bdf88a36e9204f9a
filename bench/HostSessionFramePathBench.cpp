// One captured frame through the session coordinator's frame path to the session's frame handler:
// the per-frame check of the first-frame interest, with no display switch in progress (no marker) and
// with one for the frame's display (a marker and its encoded callback).
//
// Counters: ns_per_frame; allocations_per_frame, heap allocations on that path (0 expected without a
// marker: the shared do-nothing callback is passed).
#include "LumorraRemoteMac/session/HostFirstFrameWaiter.h"
#include "LumorraRemoteMac/session/HostSessionCoordinator.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/crypto/SeededRandom.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

namespace {
// Counts the program's heap allocations by replacing the global operator new, then measures what
// one captured frame costs on its way to the session's frame handler. KeptFramePath keeps the
// handler that the coordinator passes to start(), and FramePath calls it directly, reading the
// clock and the allocation counter around each call. The setup has a fixed order: authorize the
// generation, start the capture, then, for the run with markers, begin a wait on the frame's
// display. That run is accepted only if every frame arrived with a marker.
std::atomic<std::uint64_t> allocations{0};
}  // namespace

// Applies to the whole binary, libraries linked into it included. The default array and nothrow
// forms call this one and are counted too; over-aligned allocations take another operator and are
// not.
void* operator new(std::size_t size) {
    // Only the number matters and no other data is published through it, so relaxed order is
    // enough.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like running out of memory here; asking for one
    // byte avoids that.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Has to match the malloc above, in the sized form as well.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace asio = lumorra::core::asio;
using namespace lumorra;
using namespace lumorra::host;

// The capture double, the wait and the measured frame all take their display from here, so their
// ids agree; the marker depends on that.
host::HostDisplayGeometry display() { return {"69734272", {0, 0, 1512, 982}, 3024, 1964}; }

// Keeps the frame path that the coordinator hands over when capture starts.
class KeptFramePath final : public HostCaptureSession {
public:
    asio::awaitable<HostDisplayGeometry> start(protocol::RemoteQualityProfile, HostFrameHandler frames,
                                               HostCaptureEventHandler) override {
        path = std::move(frames);
        co_return display();
    }
    asio::awaitable<HostDisplayGeometry> switchDisplay(std::string) override { co_return display(); }
    asio::awaitable<void> armStallWatchdog() override { co_return; }
    asio::awaitable<void> stop() override { co_return; }
    // Empty until start() has run, so FramePath tests it before the loop.
    HostFrameHandler path;
};

class NoInput final : public HostInputSession {
public:
    asio::awaitable<void> begin(protocol::RemoteConnectionGeneration, HostDisplayGeometry) override { co_return; }
    asio::awaitable<bool> apply(protocol::RemoteInputEvent, protocol::RemoteConnectionGeneration) override { co_return true; }
    asio::awaitable<void> stop() override { co_return; }
};

void FramePath(benchmark::State& state, bool wantMarker) {
    core::Runtime runtime{0, 0};
    testing::ManualClock clock{runtime};
    core::SeededRandom random{1};
    auto capture = std::make_shared<KeptFramePath>();
    auto waiter = HostFirstFrameWaiter::create(runtime.workers(), {}, clock, random);
    std::uint64_t marked = 0;
    auto coordinator = std::make_shared<HostSessionCoordinator>(
        runtime.workers(), capture, std::make_shared<NoInput>(),
        [&marked](const HostCapturedFrame& frame, std::optional<std::uint32_t> marker, const HostFrameMarkerEncoded& encoded) {
            // A plain integer is enough, because the handler runs inside capture->path(frame) on
            // the benchmark thread.
            if (marker) ++marked;
            benchmark::DoNotOptimize(&encoded);
            benchmark::DoNotOptimize(&frame);
        },
        waiter, [](const HostCaptureRuntimeEvent&) {}, nullptr,
        [](HostDisplayGeometry, std::uint32_t) -> asio::awaitable<void> { co_return; });
    const protocol::RemoteConnectionGeneration generation("bench");
    testing::TestTask<void> authorize(runtime.main(), coordinator->authorize(generation));
    clock.runUntilIdle();
    testing::TestTask<void> start(runtime.main(), coordinator->startCapture(protocol::RemoteQualityProfile::balanced, generation));
    clock.runUntilIdle();
    // Nothing in the loop completes this wait, so the interest stays open and each frame gets a
    // marker.
    if (wantMarker) {
        testing::TestTask<HostFirstFrameWaitToken> begin(runtime.main(), waiter->begin(display().id));
        clock.runUntilIdle();
    }
    if (!capture->path || !start.succeeded()) {
        state.SkipWithError("capture did not start");
        return;
    }

    // The handler above does not touch the pixels, so the buffer can be null.
    const HostCapturedFrame frame{nullptr, 1'000'000, display(), true, false};
    std::chrono::nanoseconds elapsed{0};
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        // The counter is read outside the two clock readings, so its loads stay out of the time,
        // and the difference covers little more than the one call.
        const std::uint64_t before = allocations.load(std::memory_order_relaxed);
        const auto begin = std::chrono::steady_clock::now();
        capture->path(frame);
        elapsed += std::chrono::steady_clock::now() - begin;
        allocated += allocations.load(std::memory_order_relaxed) - before;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["ns_per_frame"] = static_cast<double>(elapsed.count()) / frames;
    state.counters["allocations_per_frame"] = static_cast<double>(allocated) / frames;
    if (wantMarker != (marked == static_cast<std::uint64_t>(state.iterations()))) state.SkipWithError("frames were not marked as expected");
}

void FramePathWithoutMarker(benchmark::State& state) { FramePath(state, false); }
void FramePathWithMarker(benchmark::State& state) { FramePath(state, true); }
BENCHMARK(FramePathWithoutMarker);
BENCHMARK(FramePathWithMarker);

}  // namespace
