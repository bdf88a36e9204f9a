// Frames through the latest-wins pump: one producer submits bursts of 64 frames (as a capture
// callback and the pacer do) while the drain runs on a pool thread; each burst waits until its last
// frame, which is always delivered, has reached the consumer.
//
// Counter: frames_per_s, submitted frames per second including the drain of every burst. Frames are
// small values holding a shared pointer, like a video frame's buffer.
#include "LumorraRemoteWebRTC/video/LatestFramePump.h"

#include <benchmark/benchmark.h>

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <memory>

namespace {

struct Frame {
    std::shared_ptr<int> buffer;
    std::int64_t sequence = 0;
};

void SubmitAndDrain(benchmark::State& state) {
    constexpr int kBurst = 64;
    boost::asio::thread_pool pool(1);
    std::atomic<std::int64_t> lastDelivered{-1};
    lumorra::webrtc::LatestFramePump<Frame> pump("com.lumorra.bench.pump", pool.get_executor(),
                                                 [&](Frame frame) { lastDelivered.store(frame.sequence); });
    const auto buffer = std::make_shared<int>(0);
    std::int64_t sequence = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i, ++sequence) pump.submit(Frame{buffer, sequence}, i == kBurst / 2);
        while (lastDelivered.load() != sequence - 1) {
        }
    }
    pool.join();
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBurst, benchmark::Counter::kIsRate);
}
BENCHMARK(SubmitAndDrain)->UseRealTime();

}  // namespace
