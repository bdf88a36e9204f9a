#include "LumorraCore/crypto/Aead.h"
#include "LumorraCore/crypto/Sha256.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace lumorra::core;

namespace {

// Hashing large files and per-chunk digests: MB/s on 1 MiB.
void Sha256OneMiB(benchmark::State& state) {
    const std::vector<std::uint8_t> data(1 << 20, 0x5a);
    for (auto _ : state) benchmark::DoNotOptimize(Sha256::hash(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(Sha256OneMiB);

// Sealing file-transfer sized chunks under a random nonce: MB/s on 16 KiB.
void AesGcmSeal16KiB(benchmark::State& state) {
    const Aead aead(AeadCipher::aes256Gcm, std::vector<std::uint8_t>(Aead::keySize, 1));
    const std::vector<std::uint8_t> chunk(16 << 10, 0xa5);
    for (auto _ : state) benchmark::DoNotOptimize(aead.seal(chunk));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(chunk.size()));
}
BENCHMARK(AesGcmSeal16KiB);

}  // namespace
