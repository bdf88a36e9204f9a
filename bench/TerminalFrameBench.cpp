// Terminal frames through the codec's decode, which includes the schema check of the header: an "input"
// frame with a 16-byte payload on the control channel and an "output" frame of about 16,000 bytes on the
// output channel. Counters frames_per_s and MB_per_s (whole frame bytes).
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"

#include <benchmark/benchmark.h>

namespace {

using lumorra::protocol::TerminalFrame;
using lumorra::protocol::TerminalJSON;
using lumorra::protocol::TerminalWireCodec;

TerminalFrame frameOf(std::string_view type, TerminalJSON::Object fields, std::size_t payloadBytes) {
    TerminalJSON::Object header{{"v", 1},
                                {"requestId", "0b6f1c7e-3f0e-4a8b-9d55-2f1c9a7e4d21"},
                                {"transportId", "transport-5"},
                                {"hostId", "host-9c41"},
                                {"managerEpoch", "epoch:1700000000"},
                                {"policyVersion", "42"},
                                {"stopGeneration", "3"},
                                {"type", type}};
    header.merge(fields);
    return TerminalFrame{std::move(header), std::vector<std::uint8_t>(payloadBytes, 'x')};
}

void decodeLoop(benchmark::State& state, const TerminalFrame& frame, std::string_view channel) {
    const std::vector<std::uint8_t> bytes = TerminalWireCodec::encode(frame, true);
    for (auto _ : state) benchmark::DoNotOptimize(TerminalWireCodec::decode(bytes, channel, true));
    const auto frames = static_cast<double>(state.iterations());
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] =
        benchmark::Counter(frames * static_cast<double>(bytes.size()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["frame_bytes"] = static_cast<double>(bytes.size());
}

void DecodeInput(benchmark::State& state) {
    decodeLoop(state, frameOf("input", {{"ptyId", "pty-3"}, {"attachEpoch", "7"}, {"inputSeq", "1024"}}, 16),
               TerminalWireCodec::control);
}
BENCHMARK(DecodeInput);

void DecodeOutput(benchmark::State& state) {
    decodeLoop(state, frameOf("output", {{"ptyId", "pty-3"}, {"attachEpoch", "7"}, {"offset", "1048576"}}, 16000),
               TerminalWireCodec::output);
}
BENCHMARK(DecodeOutput);

}  // namespace
