// The stream's hot path: cutting, encoding and decoding 1 MiB of payload, and a writer that keeps a
// channel draining at 100 MB/s busy under back-pressure (in manual time, so the figure is the share of
// the channel the writer keeps, not this machine's speed).
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraNetwork/peer/NetworkBackpressure.h"
#include "LumorraNetwork/peer/NetworkStream.h"
#include "LumorraNetwork/peer/NetworkStreamCodec.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>

namespace {

using lumorra::network::NetworkStream;
using lumorra::network::NetworkStreamCodec;
using lumorra::network::NetworkStreamMessage;
using Bytes = std::vector<std::uint8_t>;
namespace core = lumorra::core;

constexpr std::size_t kMiB = 1 << 20;

// The library divides a kIsRate counter by the measured time, so the total over all iterations is
// passed in. A megabyte is 1e6 bytes here: 1 MiB counts as 1.048576 MB.
void reportMegabytes(benchmark::State& state, std::size_t bytesPerIteration) {
    state.counters["MB_per_s"] = benchmark::Counter(
        static_cast<double>(bytesPerIteration) * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void ChunksOneMiB(benchmark::State& state) {
    const Bytes payload(kMiB, 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(NetworkStreamCodec::chunks(payload));
    reportMegabytes(state, kMiB);
}
BENCHMARK(ChunksOneMiB);

void EncodeOneMiB(benchmark::State& state) {
    std::vector<NetworkStreamMessage> pieces;
    // Each piece is full-sized, the last one too, so the kMiB reported per iteration is exact as
    // long as maxDataBytes divides it evenly.
    for (std::size_t at = 0; at < kMiB; at += NetworkStreamCodec::maxDataBytes) {
        pieces.push_back({Bytes(NetworkStreamCodec::maxDataBytes, 0x5A)});
    }
    for (auto _ : state) {
        for (const NetworkStreamMessage& piece : pieces) benchmark::DoNotOptimize(NetworkStreamCodec::encode(piece));
    }
    reportMegabytes(state, kMiB);
}
BENCHMARK(EncodeOneMiB);

void DecodeOneMiB(benchmark::State& state) {
    // chunks returns messages that are already encoded, so decode takes them as they are. They are
    // built outside the loop to keep their cost out of the figure.
    const std::vector<Bytes> messages = NetworkStreamCodec::chunks(Bytes(kMiB, 0x5A));
    for (auto _ : state) {
        for (const Bytes& message : messages) benchmark::DoNotOptimize(NetworkStreamCodec::decode(message));
    }
    reportMegabytes(state, kMiB);
}
BENCHMARK(DecodeOneMiB);

// A channel that sends `bytesPerTick` of its buffer each millisecond of manual time.
struct DrainingChannel {
    std::uint64_t buffered = 0;
    std::uint64_t maxBuffered = 0;
};

// Takes the channel by value, so the coroutine frame holds its own reference while it runs. The
// message is only counted, then dropped; the peak is recorded here because this is the one place
// where the buffer grows.
core::asio::awaitable<void> transmitTo(std::shared_ptr<DrainingChannel> channel, Bytes message) {
    channel->buffered += message.size();
    channel->maxBuffered = std::max(channel->maxBuffered, channel->buffered);
    co_return;
}

// The level is read when the coroutine runs, not when it is created, so the caller sees what is
// buffered at the moment it awaits.
core::asio::awaitable<std::uint64_t> bufferedIn(std::shared_ptr<DrainingChannel> channel) { co_return channel->buffered; }

core::asio::awaitable<void> closeNothing() { co_return; }

// Each iteration plays one 64 MiB write against a fresh channel, clock and stream. A tick moves
// the clock by a millisecond, drains the channel, signals the stream if the low mark was crossed,
// and lets the writer run again.
void WriteUnderBackpressure(benchmark::State& state) {
    constexpr std::uint64_t bytesPerTick = 100'000;  // 100 MB/s
    constexpr std::size_t total = 64 * kMiB;
    double simulatedSeconds = 0;
    std::uint64_t maxBuffered = 0;
    for (auto _ : state) {
        core::asio::io_context io;
        lumorra::testing::ManualClock clock;
        clock.attach(io);
        auto channel = std::make_shared<DrainingChannel>();
        auto stream = NetworkStream::make(
            core::Uuid::random(), [channel](Bytes message) { return transmitTo(channel, std::move(message)); },
            [channel] { return bufferedIn(channel); }, [] { return closeNothing(); }, io.get_executor(), clock);
        lumorra::testing::TestTask<void> writer(io.get_executor(), stream->write(Bytes(total, 0x5A)));
        // Gives the writer its first run before time moves, so that the first tick already finds
        // bytes to drain.
        clock.runUntilIdle();
        int ticks = 0;
        // Runs on after the writer has finished until the buffer is empty, so the time covers the
        // whole payload and not just its hand-over.
        while (!writer.done() || channel->buffered > 0) {
            clock.advance(std::chrono::milliseconds(1));
            ++ticks;
            const std::uint64_t before = channel->buffered;
            // The minimum keeps the unsigned count from wrapping: with 30,000 bytes left, a tick
            // takes 30,000 and not 100,000.
            channel->buffered -= std::min(channel->buffered, bytesPerTick);
            // Signals only on the tick that crosses the low mark from above. A buffer that was
            // already at or below the mark gives no second signal until the writer has filled it
            // past the mark again.
            if (before > lumorra::network::NetworkBackpressure::low &&
                channel->buffered <= lumorra::network::NetworkBackpressure::low) {
                stream->drained();
            }
            // Lets a woken writer refill within the same tick; otherwise the next tick could drain
            // an emptier channel and lower the ratio.
            clock.runUntilIdle();
        }
        if (writer.error()) state.SkipWithError("the write failed");
        simulatedSeconds += ticks / 1000.0;
        maxBuffered = std::max(maxBuffered, channel->maxBuffered);
    }
    const double megabytes = static_cast<double>(total) * static_cast<double>(state.iterations()) / 1e6;
    // These are plain values because kIsRate would divide by the machine's time, not the simulated
    // one. 64 MiB is 67,108,864 bytes, which needs at least 672 ticks: 67.1 MB in 0.672 s is about
    // 99.9 MB/s, a ratio of 0.999.
    state.counters["MB_per_s"] = simulatedSeconds > 0 ? megabytes / simulatedSeconds : 0;
    // The 100.0 is the channel's speed in MB/s and has to change together with bytesPerTick.
    state.counters["ratio_of_channel"] = simulatedSeconds > 0 ? megabytes / simulatedSeconds / 100.0 : 0;
    state.counters["max_buffered_bytes"] = static_cast<double>(maxBuffered);
    // A message sent just below or at the high mark may carry the buffer past it by its own size,
    // which is the allowance added here.
    if (maxBuffered > lumorra::network::NetworkBackpressure::high + NetworkStreamCodec::maxDataBytes + 1) {
        state.SkipWithError("the channel held more than the high mark and one message");
    }
}
BENCHMARK(WriteUnderBackpressure)->Unit(benchmark::kMillisecond);

}  // namespace
