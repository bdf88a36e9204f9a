// Signalling codec cost per message: a 1 MiB SDP offer (the largest frame) and a typical candidate.
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "SignalSamples.h"

#include <benchmark/benchmark.h>

namespace {

using lumorra::protocol::RemoteSignalCodec;
using lumorra::protocol::RemoteSignalMessage;

RemoteSignalMessage largeOffer() {
    // Exactly 1 MiB in lines of about 5 KB: each CR LF is escaped, and at most 415 escapes fit the frame.
    std::string line = "a=candidate:1 1 udp 2122260223 192.168.1.2 54321 typ host generation 0 ";
    // Two bytes are held back for the CR LF: the text is padded to 5,198 bytes, and the line comes
    // to 5,200.
    line.append(5'200 - line.size() - 2, 'x').append("\r\n");
    std::string sdp;
    while (sdp.size() + line.size() <= RemoteSignalCodec::maximumDescriptionBytes) sdp += line;
    // Fills the rest without a line end, so it adds no escapes. For 1,048,576 bytes, 201 whole
    // lines take 1,045,200 and leave 3,376 to pad; their 402 escapes stay under the limit.
    sdp.append(RemoteSignalCodec::maximumDescriptionBytes - sdp.size(), 'x');
    return {RemoteSignalMessage::Description{{lumorra::protocol::RemoteSDPType::offer(), std::move(sdp)}}};
}

RemoteSignalMessage candidate() { return lumorra::bench::sampleCandidate(); }

void report(benchmark::State& state, std::size_t bytes) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void encode(benchmark::State& state, const RemoteSignalMessage& message) {
    // One encode outside the loop gives the frame size, so throughput counts encoded bytes,
    // escapes included, not the length of the SDP.
    const std::size_t size = RemoteSignalCodec::encode(message).size();
    for (auto _ : state) benchmark::DoNotOptimize(RemoteSignalCodec::encode(message));
    report(state, size);
}

void decode(benchmark::State& state, const RemoteSignalMessage& message) {
    // Encoded once up front, so the loop times decoding alone.
    const std::vector<std::uint8_t> encoded = RemoteSignalCodec::encode(message);
    for (auto _ : state) benchmark::DoNotOptimize(RemoteSignalCodec::decode(encoded));
    report(state, encoded.size());
}

// The temporary offer lives until the call returns, so the reference stays valid for the whole
// loop and building the offer is not timed.
void EncodeOffer1MiB(benchmark::State& state) { encode(state, largeOffer()); }
void DecodeOffer1MiB(benchmark::State& state) { decode(state, largeOffer()); }
void EncodeCandidate(benchmark::State& state) { encode(state, candidate()); }
void DecodeCandidate(benchmark::State& state) { decode(state, candidate()); }

BENCHMARK(EncodeOffer1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeOffer1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeCandidate);
BENCHMARK(DecodeCandidate);

}  // namespace
