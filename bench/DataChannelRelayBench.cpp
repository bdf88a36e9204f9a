// The data-channel engine's event relay, with the engine's bounds (2,432 events, 20 MiB) and a handler
// that returns at once, run on one pool thread.
//
// Emit: 1 KB messages handed to the relay from the benchmark thread, each time in a burst of 1,000 that is
// drained before the next (a burst stays under the event bound); counter events_per_s.
// Latency: one event at a time, from emit until the handler runs on the pool thread; counters median_us
// and p99_us.
#include "LumorraRemoteWebRTC/datachannel/DataChannelEventRelay.h"

#include <benchmark/benchmark.h>

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

namespace {

namespace asio = lumorra::core::asio;
using lumorra::webrtc::DataChannelEngineEvent;
using lumorra::webrtc::DataChannelEventRelay;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kEventBound = 2432;
constexpr std::uint64_t kByteBound = 20'971'520;

DataChannelEngineEvent aMessage() {
    return {DataChannelEngineEvent::Message{"terminal-output-v1", std::vector<std::uint8_t>(1024, 'x')}};
}

void RelayEmit(benchmark::State& state) {
    constexpr std::int64_t kBurst = 1000;
    boost::asio::thread_pool pool(1);
    std::atomic<std::int64_t> handled{0};
    std::atomic<bool> failed{false};
    std::optional<DataChannelEventRelay> relay(std::in_place, pool.get_executor(), kEventBound, kByteBound);
    relay->setHandler([&](DataChannelEngineEvent event) -> asio::awaitable<void> {
        if (std::holds_alternative<DataChannelEngineEvent::State>(event.value)) failed = true;
        handled.fetch_add(1, std::memory_order_relaxed);
        co_return;
    });
    const auto event = aMessage();
    std::int64_t emitted = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < kBurst; ++i) relay->emit(event);
        emitted += kBurst;
        while (handled.load() < emitted && !failed.load()) {
        }
    }
    if (failed.load()) state.SkipWithError("a burst broke the relay's bound");
    pool.stop();
    pool.join();
    relay.reset();
    state.counters["events_per_s"] =
        benchmark::Counter(static_cast<double>(emitted), benchmark::Counter::kIsRate);
}
BENCHMARK(RelayEmit)->UseRealTime();

void RelayEmitToHandler(benchmark::State& state) {
    boost::asio::thread_pool pool(1);
    std::atomic<Clock::rep> handledAt{0};
    std::optional<DataChannelEventRelay> relay(std::in_place, pool.get_executor(), kEventBound, kByteBound);
    relay->setHandler([&](DataChannelEngineEvent) -> asio::awaitable<void> {
        handledAt.store(Clock::now().time_since_epoch().count());
        co_return;
    });
    const auto event = aMessage();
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
    pool.stop();
    pool.join();
    relay.reset();
    if (microseconds.empty()) return;
    std::sort(microseconds.begin(), microseconds.end());
    const auto at = [&](double share) {
        return microseconds[std::min(microseconds.size() - 1, static_cast<std::size_t>(share * microseconds.size()))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
}
BENCHMARK(RelayEmitToHandler)->UseRealTime();

}  // namespace
