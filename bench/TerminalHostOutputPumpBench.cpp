// The terminal host's output pump on one pool thread with the system clock.
//
// Throughput: bursts of 1,000 output frames of 1 KiB and 16 KiB queued with enqueue and drained into an
// engine double that takes every send at once with nothing buffered; counters frames_per_s and MB_per_s.
// Held back: one queued frame on a channel whose buffered amount stays above the high-water mark, so the
// drain polls every 2 ms; counters wakeups_per_s and cpu_ms_per_s (process CPU time per second of one
// stalled controller).
#include "terminal/TerminalHostOutputPump.h"

#include "LumorraCore/async/Runtime.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

namespace {

namespace asio = lumorra::core::asio;
using lumorra::host::TerminalHostOutputPump;
using lumorra::protocol::RemoteICECandidate;
using lumorra::protocol::RemoteICEServer;
using lumorra::protocol::RemoteSDPType;
using lumorra::protocol::RemoteSessionDescription;

// Takes every message at once; its buffered amount is whatever the benchmark sets.
class InstantEngine final : public lumorra::webrtc::DataChannelEngine {
public:
    std::atomic<std::uint64_t> sentMessages{0};
    std::atomic<std::uint64_t> sentBytes{0};
    std::atomic<std::uint64_t> amountReads{0};
    std::atomic<std::uint64_t> buffered{0};

    asio::awaitable<void> setEventHandler(EventHandler) override { co_return; }
    asio::awaitable<void> configure(std::vector<RemoteICEServer>) override { co_return; }
    asio::awaitable<void> createChannel(std::string) override { co_return; }
    asio::awaitable<RemoteSessionDescription> makeDescription(RemoteSDPType type) override {
        co_return RemoteSessionDescription{type, ""};
    }
    asio::awaitable<void> setRemoteDescription(RemoteSessionDescription) override { co_return; }
    asio::awaitable<void> addRemoteCandidate(RemoteICECandidate) override { co_return; }
    asio::awaitable<void> updateIceServers(std::vector<RemoteICEServer>) override { co_return; }
    asio::awaitable<void> restartIce() override { co_return; }
    asio::awaitable<void> send(std::vector<std::uint8_t> data, std::string) override {
        sentBytes.fetch_add(data.size(), std::memory_order_relaxed);
        sentMessages.fetch_add(1, std::memory_order_release);
        co_return;
    }
    asio::awaitable<std::uint64_t> bufferedAmount(std::string) override {
        amountReads.fetch_add(1, std::memory_order_relaxed);
        co_return buffered.load();
    }
    asio::awaitable<std::optional<std::vector<std::uint8_t>>> remoteCertificate() override { co_return std::nullopt; }
    asio::awaitable<void> closeChannel(std::string) override { co_return; }
    asio::awaitable<void> close() override { co_return; }
};

// Runs `step` on the pump's strand and returns once it has run.
template <class Step>
void onStrand(TerminalHostOutputPump& pump, Step step) {
    std::atomic<bool> done{false};
    asio::post(pump.strand(), [&] {
        step();
        done = true;
    });
    while (!done.load()) std::this_thread::yield();
}

void OutputThroughput(benchmark::State& state) {
    constexpr std::uint64_t kBurst = 1000;
    const auto frameBytes = static_cast<std::size_t>(state.range(0));
    lumorra::core::Runtime runtime(1, 0);
    auto engine = std::make_shared<InstantEngine>();
    std::atomic<bool> failed{false};
    auto pump = std::make_shared<TerminalHostOutputPump>(
        engine, [&](std::exception_ptr) { failed = true; }, runtime.workers(), lumorra::core::systemClock());
    const TerminalHostOutputPump::Bytes frame(frameBytes, 'x');
    std::uint64_t queued = 0;
    for (auto _ : state) {
        asio::post(pump->strand(), [&] {
            for (std::uint64_t i = 0; i < kBurst; ++i) pump->enqueue(frame, "terminal-output-v1");
        });
        queued += kBurst;
        while (engine->sentMessages.load(std::memory_order_acquire) < queued && !failed.load()) {
        }
    }
    if (failed.load()) state.SkipWithError("the pump failed");
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(queued), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(queued * frameBytes) / 1e6,
                                                    benchmark::Counter::kIsRate);
    onStrand(*pump, [&] { pump->close(); });
}
BENCHMARK(OutputThroughput)->Arg(1024)->Arg(16384)->UseRealTime();

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void HeldBackQueue(benchmark::State& state) {
    constexpr auto kWindow = std::chrono::milliseconds(500);  // well inside the 10 s stall limit
    lumorra::core::Runtime runtime(1, 0);
    double wakeups = 0, cpu = 0, seconds = 0;
    for (auto _ : state) {
        auto engine = std::make_shared<InstantEngine>();
        engine->buffered = TerminalHostOutputPump::highWaterMark;
        auto pump = std::make_shared<TerminalHostOutputPump>(engine, nullptr, runtime.workers(),
                                                             lumorra::core::systemClock());
        const double cpuBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        onStrand(*pump, [&] { pump->enqueue(TerminalHostOutputPump::Bytes(16, 'x'), "terminal-output-v1"); });
        std::this_thread::sleep_for(kWindow);
        const auto reads = engine->amountReads.load();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += processCpuSeconds() - cpuBefore;
        wakeups += static_cast<double>(reads);
        seconds += elapsed;
        onStrand(*pump, [&] { pump->close(); });
    }
    state.counters["wakeups_per_s"] = wakeups / seconds;
    state.counters["cpu_ms_per_s"] = cpu * 1000.0 / seconds;
}
BENCHMARK(HeldBackQueue)->Iterations(4)->UseRealTime();

}  // namespace
