// One 10 ms round through the system-audio ring: capture writes 480 samples and the render thread reads
// them back, each under one lock hold.
//
// Counters: ns_per_round, the time of one write and read of 480 samples; allocations_per_round, heap
// allocations made on that path (0 expected: the storage is allocated once).
#include "LumorraRemoteWebRTC/audio/WebRTCAudioBuffer.h"
#include "LumorraRemoteWebRTC/audio/WebRTCSystemAudioSource.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
std::atomic<std::uint64_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void WriteAndRead480(benchmark::State& state) {
    lumorra::webrtc::WebRTCAudioBuffer ring(lumorra::webrtc::WebRTCSystemAudioSource::kCapacity);
    std::vector<float> in(480);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.3f * std::sin(static_cast<float>(i) * 0.0576f);
    std::vector<float> out(480);
    std::chrono::nanoseconds elapsed{0};
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        const std::uint64_t before = allocations.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        ring.write(in, true);
        ring.read(out);
        elapsed += std::chrono::steady_clock::now() - start;
        allocated += allocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(out.data());
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["ns_per_round"] = static_cast<double>(elapsed.count()) / rounds;
    state.counters["allocations_per_round"] = static_cast<double>(allocated) / rounds;
}
BENCHMARK(WriteAndRead480);

}  // namespace
