// The live audio path's first step: parse a whole-chunk audio notification and check its CRC-32, for
// 256-byte chunks.
#include "ring/protocol/RingChecksum.h"
#include "ring/protocol/RingPackets.h"

#include <benchmark/benchmark.h>

namespace {

using namespace lumorra::ring::RingProtocol;

// Builds one valid packet by hand before the timing: the ID in bytes 0 to 15, the length in 24 and
// 25, the CRC in 26 to 29 and the payload from 30. Each iteration then parses that same packet.
void ParseAndCheckAudioChunks(benchmark::State& state) {
    std::vector<std::uint8_t> packet(30 + 256);
    for (std::size_t i = 0; i < 16; ++i) packet[i] = static_cast<std::uint8_t>(0xA2 + i);
    for (std::size_t i = 30; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(i * 13);
    packet[24] = 0x00;
    packet[25] = 0x01;  // n = 256
    // Taken once the payload is filled in, since it covers those 256 bytes and no header byte; it
    // is stored low byte first.
    const std::uint32_t hash = crc32(std::span(packet).subspan(30));
    for (int i = 0; i < 4; ++i) packet[26 + i] = static_cast<std::uint8_t>(hash >> (8 * i));

    for (auto _ : state) {
        const auto chunk = parseAudio(packet);
        if (!chunk || crc32(chunk->data) != chunk->hash) state.SkipWithError("the chunk does not verify");
        benchmark::DoNotOptimize(chunk);
    }
    state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Counts payload only, not the 30 header bytes.
    state.SetBytesProcessed(state.iterations() * 256);
}
BENCHMARK(ParseAndCheckAudioChunks);

}  // namespace
