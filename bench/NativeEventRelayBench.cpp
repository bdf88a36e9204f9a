// The engine's event relay and the decoded-frame notice gate.
//
// Emit: events handed to the relay from the benchmark thread while one pool thread runs a no-op
// handler; counter events_per_s (emits per second; the queue is drained after the loop).
// Latency: one event at a time, from emit until the no-op handler runs on the pool thread; counters
// median_us and p99_us.
// Gate: `consume` of a steady 1920x1080 picture, one call per decoded frame; counter frames_per_s.
#include "LumorraRemoteWebRTC/engine/DecodedFrameNoticeGate.h"
#include "LumorraRemoteWebRTC/engine/NativeEventRelay.h"

#include <benchmark/benchmark.h>

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

namespace {

namespace asio = lumorra::core::asio;
using lumorra::webrtc::NativeEventRelay;
using lumorra::webrtc::WebRTCPeerEngineEvent;
using Clock = std::chrono::steady_clock;

WebRTCPeerEngineEvent anEvent() {
    return {WebRTCPeerEngineEvent::VideoStalled{lumorra::protocol::RemoteConnectionGeneration("generation-1")}};
}

void RelayEmit(benchmark::State& state) {
    boost::asio::thread_pool pool(1);
    std::atomic<std::int64_t> handled{0};
    std::optional<NativeEventRelay> relay(std::in_place, pool.get_executor());
    relay->setHandler([&](WebRTCPeerEngineEvent) -> asio::awaitable<void> {
        handled.fetch_add(1, std::memory_order_relaxed);
        co_return;
    });
    const auto event = anEvent();
    for (auto _ : state) relay->emit(event);
    const auto emitted = static_cast<std::int64_t>(state.iterations());
    while (handled.load() != emitted) {
    }
    relay.reset();
    pool.join();
    state.counters["events_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RelayEmit)->UseRealTime();

void RelayEmitToHandler(benchmark::State& state) {
    boost::asio::thread_pool pool(1);
    std::atomic<Clock::rep> handledAt{0};
    std::optional<NativeEventRelay> relay(std::in_place, pool.get_executor());
    relay->setHandler([&](WebRTCPeerEngineEvent) -> asio::awaitable<void> {
        handledAt.store(Clock::now().time_since_epoch().count());
        co_return;
    });
    const auto event = anEvent();
    std::vector<double> microseconds;
    for (auto _ : state) {
        handledAt.store(0);
        const auto emittedAt = Clock::now();
        relay->emit(event);
        Clock::rep at = 0;
        while ((at = handledAt.load()) == 0) {
        }
        microseconds.push_back(
            std::chrono::duration<double, std::micro>(Clock::duration(at) - emittedAt.time_since_epoch()).count());
    }
    relay.reset();
    pool.join();
    if (microseconds.empty()) return;
    std::sort(microseconds.begin(), microseconds.end());
    const auto at = [&](double share) {
        return microseconds[std::min(microseconds.size() - 1, static_cast<std::size_t>(share * microseconds.size()))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
}
BENCHMARK(RelayEmitToHandler)->UseRealTime();

void GateConsume(benchmark::State& state) {
    lumorra::webrtc::DecodedFrameNoticeGate gate;
    for (auto _ : state) benchmark::DoNotOptimize(gate.consume(1920, 1080, true));
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(GateConsume);

}  // namespace
