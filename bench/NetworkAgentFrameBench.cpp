// Decoding the largest cloud frame the agent takes: a "signal" frame carrying a 1 MiB session description,
// parsed strictly, its nested message written again and decoded by the signalling codec.
#include "LumorraNetwork/cloud/NetworkAgentFrameCodec.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using lumorra::network::NetworkAgentFrameCodec;
using lumorra::network::NetworkAgentOutbound;
using lumorra::protocol::RemoteSignalMessage;

// Repeats one candidate line until the description first reaches 1,000,000 bytes, so it overshoots
// by less than one line, then wraps it as an offer in a signal message and encodes it with the
// codec under test.
std::string signalFrame() {
    std::string sdp = "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    while (sdp.size() < 1'000'000) sdp += "a=candidate:1 1 udp 2122260223 192.168.1.10 54321 typ host generation 0\r\n";
    const RemoteSignalMessage message{RemoteSignalMessage::Description{{lumorra::protocol::RemoteSDPType::offer(), sdp}}};
    return NetworkAgentFrameCodec::encode({NetworkAgentOutbound::Signal{"session-1", message}});
}

void DecodeOneMiBSignalFrame(benchmark::State& state) {
    const std::string frame = signalFrame();
    // Checks the size limit and decodes once before timing. A refused frame could return early,
    // and the loop would then measure the refusal instead of a full decode.
    if (frame.size() > NetworkAgentFrameCodec::maximumFrameBytes || !NetworkAgentFrameCodec::decode(frame)) {
        state.SkipWithError("the frame does not decode");
        return;
    }
    // Sums only the decode calls, to give the mean per frame as a counter of its own.
    std::chrono::nanoseconds total{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(NetworkAgentFrameCodec::decode(frame));
        total += std::chrono::steady_clock::now() - start;
    }
    // Zero iterations would divide by zero, so the counter is then 0.
    state.counters["ms_per_frame"] =
        state.iterations() ? std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(state.iterations()) : 0;
    // Reports the encoded length, which is larger than the description because of the frame around
    // it.
    state.counters["frame_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(DecodeOneMiBSignalFrame)->Unit(benchmark::kMillisecond);

}  // namespace
