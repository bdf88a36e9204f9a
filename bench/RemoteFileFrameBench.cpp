// File-channel codec cost: a 16,384-byte chunk encoded and decoded (MB_per_s, and ratio_of_bare against
// copying the same bytes twice, what any framing must at least do), and a full version-2 listing page of
// 400 entries with 255-byte names encoded or decoded (pages_per_s).
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using lumorra::core::Uuid;
using lumorra::protocol::RemoteFileEntry;
using lumorra::protocol::RemoteFileFrameCodec;
using lumorra::protocol::RemoteFileMessage;

// Measures the file-frame codec in two ways: chunk frames encoded and decoded next to a plain
// memcpy of the same payload, and a full listing page encoded or decoded alone. The chunk
// benchmark keeps its own clock totals because one iteration holds both halves, while the listing
// benchmarks rely on the library's timing and share one page builder and one reporter.
const Uuid kId = *Uuid::fromText("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
constexpr std::size_t kChunk = lumorra::protocol::RemoteFileTransferLimits::chunkBytes;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Each iteration times a batch of each, so the clock reads stay out of the figures.
void ChunkRoundTrip16KiB(benchmark::State& state) {
    constexpr int kBatch = 64;
    const std::vector<std::uint8_t> payload(kChunk, 0x5A);
    // Leaves room for a header ahead of the payload, so the bare copy lands at the same offset as
    // in a real frame.
    std::vector<std::uint8_t> copy(kChunk + RemoteFileFrameCodec::chunkHeaderBytes);
    std::vector<std::uint8_t> back(kChunk);
    double codecSeconds = 0;
    double bareSeconds = 0;
    std::uint64_t offset = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            const auto frame = RemoteFileFrameCodec::encodeChunk(kId, offset, payload);
            auto decoded = RemoteFileFrameCodec::decode(frame);
            benchmark::DoNotOptimize(decoded);
            // Runs on across batches and iterations, so each frame carries a new offset, a
            // multiple of kChunk.
            offset += kChunk;
        }
        const auto middle = std::chrono::steady_clock::now();
        // The bare floor: the payload copied into a frame and out again.
        for (int i = 0; i < kBatch; ++i) {
            std::memcpy(copy.data() + RemoteFileFrameCodec::chunkHeaderBytes, payload.data(), kChunk);
            benchmark::ClobberMemory();
            std::memcpy(back.data(), copy.data() + RemoteFileFrameCodec::chunkHeaderBytes, kChunk);
            // Letting the pointer escape makes the clobber below count as a reader of back, so the
            // compiler can't drop the second copy.
            benchmark::DoNotOptimize(back.data());
            benchmark::ClobberMemory();
        }
        const auto end = std::chrono::steady_clock::now();
        codecSeconds += seconds(middle - start);
        bareSeconds += seconds(end - middle);
    }
    // Payload counts once per round trip: 64 chunks of 16,384 bytes make 1.048576 MB per
    // iteration.
    const double megabytes = static_cast<double>(state.iterations()) * kBatch * kChunk / 1e6;
    state.counters["MB_per_s"] = megabytes / codecSeconds;
    state.counters["bare_MB_per_s"] = megabytes / bareSeconds;
    // The byte count cancels out, leaving time over time: 1 s bare against 4 s in the codec gives
    // 0.25.
    state.counters["ratio_of_bare"] = bareSeconds / codecSeconds;
}

RemoteFileMessage fullPage() {
    // The 400 equals the number of entries appended below, so change both together.
    RemoteFileMessage::LsResult page{kId, "/Users/ann/Documents", {}, 0, 400};
    for (int i = 0; i < 400; ++i) {
        std::string name = std::to_string(i) + "-";
        // The index prefix keeps names distinct and the padding absorbs its length: "0-" takes 249
        // fillers, "399-" takes 247, and both end at 255 bytes.
        name.append(255 - name.size() - 4, 'n').append(".txt");
        page.entries.push_back(RemoteFileEntry{.name = std::move(name), .isDirectory = false, .size = 1'048'576,
                                               .modifiedMs = 1'700'000'000'000});
    }
    return {page};
}

void report(benchmark::State& state, std::size_t bytes) {
    // Call after the timing loop, when the iteration count is final; kIsRate makes the library
    // divide it by elapsed time.
    state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frame_bytes"] = static_cast<double>(bytes);
}

void EncodeListingPage400(benchmark::State& state) {
    const RemoteFileMessage page = fullPage();
    // Encoded once up front for its size, outside the timed loop.
    const std::size_t bytes = RemoteFileFrameCodec::encode(page).size();
    for (auto _ : state) benchmark::DoNotOptimize(RemoteFileFrameCodec::encode(page));
    report(state, bytes);
}

void DecodeListingPage400(benchmark::State& state) {
    // Built before the loop, so only decoding is timed.
    const std::vector<std::uint8_t> frame = RemoteFileFrameCodec::encode(fullPage());
    for (auto _ : state) benchmark::DoNotOptimize(RemoteFileFrameCodec::decode(frame));
    report(state, frame.size());
}

// The library's time per iteration spans both codec and bare batches; compare the counters
// instead.
BENCHMARK(ChunkRoundTrip16KiB);
BENCHMARK(EncodeListingPage400)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeListingPage400)->Unit(benchmark::kMicrosecond);

}  // namespace
