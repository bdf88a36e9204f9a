// The host session's per-message signalling work: an 8 KB offer through encoding and the delivery-id
// rewrite (what every description send does before its write), and a candidate frame through the
// receipt check, decoding and the journal kind (what every received frame does before the peer).
#include "LumorraCore/crypto/Random.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalCodec.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalDelivery.h"
#include "SignalSamples.h"

#include <benchmark/benchmark.h>

namespace {

using lumorra::protocol::RemoteSignalCodec;
using lumorra::protocol::RemoteSignalDelivery;
using lumorra::protocol::RemoteSignalMessage;

RemoteSignalMessage offer8KB() {
    std::string line = "a=candidate:1 1 udp 2122260223 192.168.1.2 54321 typ host generation 0\r\n";
    std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    while (sdp.size() + line.size() <= 8'192) sdp += line;
    return {RemoteSignalMessage::Description{{lumorra::protocol::RemoteSDPType::offer(), std::move(sdp)}}};
}

RemoteSignalMessage candidate() { return lumorra::bench::sampleCandidate(); }

void perMessage(benchmark::State& state) {
    // Seconds per message, shown in microseconds.
    state.counters["us_per_message"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void DescriptionSend(benchmark::State& state) {
    const RemoteSignalMessage message = offer8KB();
    auto& random = lumorra::core::systemRandom();
    for (auto _ : state) {
        const auto payload = RemoteSignalCodec::encode(message);
        const auto id = lumorra::core::Uuid::random(random);
        benchmark::DoNotOptimize(RemoteSignalDelivery::description(payload, id));
        benchmark::DoNotOptimize(RemoteSignalDelivery::kind(message));
    }
    perMessage(state);
}
BENCHMARK(DescriptionSend)->UseRealTime();

void CandidateReceive(benchmark::State& state) {
    const auto frame = RemoteSignalCodec::encode(candidate());
    for (auto _ : state) {
        benchmark::DoNotOptimize(RemoteSignalDelivery::identifier(frame));
        benchmark::DoNotOptimize(RemoteSignalDelivery::receipt(frame));
        const auto message = RemoteSignalCodec::decode(frame);
        benchmark::DoNotOptimize(RemoteSignalDelivery::kind(frame));
        benchmark::DoNotOptimize(message.kind());
    }
    perMessage(state);
}
BENCHMARK(CandidateReceive)->UseRealTime();

}  // namespace
