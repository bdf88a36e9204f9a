// One reliable channel between two NativeDataChannelEngines on webrtcbin in this process (ICE on
// 127.0.0.1), with the terminal's settings (16 KiB messages, 1 MiB queued per channel, bounded events):
// each iteration sends 4 MB in 16 KiB messages under back-pressure and waits until all arrived intact.
// Counters MB_per_s and messages_per_s.
#include "LumorraRemoteWebRTC/testing/datachannel/DataChannelEnginePair.h"

#include <benchmark/benchmark.h>

#include <set>
#include <string>

namespace {

using lumorra::webrtc::DataChannelEngineOptions;
using lumorra::webrtc::testing::DataChannelEnginePair;
using Side = DataChannelEnginePair::Side;

constexpr const char* kLabel = "terminal-output-v1";
constexpr std::size_t kMessageBytes = 16'384;
constexpr std::uint64_t kBytesPerIteration = 4'000'000;

void OneReliableChannel(benchmark::State& state) {
    DataChannelEngineOptions options(false, false, "unused");
    options.allowedChannelLabels = std::set<std::string>{kLabel};
    options.maximumMessageBytes = static_cast<std::int64_t>(kMessageBytes);
    options.maximumBufferedBytes = 1'048'576;
    DataChannelEnginePair pair(options);
    if (!pair.connect({kLabel})) {
        state.SkipWithError(pair.lastError().c_str());
        return;
    }
    std::uint64_t expected = 0;
    for (auto _ : state) {
        pair.sendPattern(Side::offerer, kLabel, kBytesPerIteration, kMessageBytes);
        expected += kBytesPerIteration;
        if (!pair.waitForBytes(Side::answerer, kLabel, expected)) {
            state.SkipWithError("the bytes did not arrive");
            return;
        }
    }
    const auto received = pair.received(Side::answerer, kLabel);
    if (!received.intact) state.SkipWithError("the bytes arrived changed");
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(received.bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["messages_per_s"] =
        benchmark::Counter(static_cast<double>(received.messages), benchmark::Counter::kIsRate);
}
BENCHMARK(OneReliableChannel)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
