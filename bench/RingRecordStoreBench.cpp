// The ring store's hot paths: one durable chunk write (two atomic replaces, each flushed with its folder
// chain) on the disk of the temporary home and on tmpfs, and the assembly of a whole 512 KiB recording.
#include "LumorraCore/testing/TemporaryHome.h"
#include "ring/protocol/RingChecksum.h"
#include "ring/store/RingRecordStore.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using lumorra::ring::RecordingID;
using lumorra::ring::RingRecordStore;
using lumorra::ring::RingProtocol::AudioChunk;
using lumorra::ring::RingProtocol::crc32;

constexpr std::string_view kAccount = "3f1c2a9e-8b7d-4e6f-a5c4-1d2e3f4a5b6c";

// Writes n low byte first into the last four ID bytes, so each n gives a different recording: n =
// 1 ends in 01 00 00 00.
RecordingID recording(std::uint32_t n) {
    RecordingID id{std::vector<std::uint8_t>(16, 0xA2)};
    for (int i = 0; i < 4; ++i) id.bytes[12 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    return id;
}

// The index sets both the offset and the pattern: chunk 3 starts at byte 768 and its data begins
// with 21. The hash is computed in a statement of its own because the data is moved out on return.
AudioChunk chunkOf(const RecordingID& id, std::uint32_t index) {
    std::vector<std::uint8_t> data(256);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(index * 7 + i);
    const std::uint32_t hash = crc32(data);
    return {id, index, index * 256, std::move(data), hash};
}

// A folder of its own on tmpfs, removed afterwards.
struct TmpfsFolder {
    // The process ID in the name keeps benchmark processes that run at the same time out of each
    // other's folders.
    TmpfsFolder() : path(fs::path("/dev/shm") / ("lumorra-ring-bench-" + std::to_string(::getpid()))) {
        fs::create_directories(path);
    }
    ~TmpfsFolder() { fs::remove_all(path); }
    fs::path path;
};

// Each iteration stores a chunk that this store has not seen, moving to the next recording after
// 2,048: n = 2049 is chunk 1 of recording 1. Building the chunk and its CRC is inside the timed
// loop.
void putChunks(benchmark::State& state, const fs::path& root) {
    RingRecordStore store(root);
    std::uint32_t n = 0;
    for (auto _ : state) {
        const auto chunk = chunkOf(recording(n / 2048), n % 2048);
        if (store.put(kAccount, chunk) != RingRecordStore::Put::stored) state.SkipWithError("put failed");
        ++n;
    }
    state.counters["ops_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void PutOnDisk(benchmark::State& state) {
    lumorra::testing::TemporaryHome home;
    putChunks(state, home.path() / "RingQ2");
}
BENCHMARK(PutOnDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void PutOnTmpfs(benchmark::State& state) {
    // Checked before the folder is made, because create_directories would also try to create a
    // missing /dev/shm.
    if (!fs::is_directory("/dev/shm")) return state.SkipWithError("no /dev/shm");
    TmpfsFolder folder;
    putChunks(state, folder.path / "RingQ2");
}
BENCHMARK(PutOnTmpfs)->Unit(benchmark::kMillisecond)->UseRealTime();

// 2,048 chunks of 256 bytes: the largest recording the ring makes.
void CompleteWholeRecording(benchmark::State& state) {
    if (!fs::is_directory("/dev/shm")) return state.SkipWithError("no /dev/shm");
    // Declared before the store, so it is destroyed after it and the files are removed last.
    TmpfsFolder folder;
    RingRecordStore store(folder.path / "RingQ2");
    const RecordingID id = recording(1);
    std::uint32_t whole = 0;
    for (std::uint32_t index = 0; index < 2048; ++index) {
        const auto chunk = chunkOf(id, index);
        // Carries the CRC from chunk to chunk, so the chunks must come in index order for it to
        // match the whole recording.
        whole = crc32(chunk.data, whole);
        if (store.put(kAccount, chunk) != RingRecordStore::Put::stored) return state.SkipWithError("put failed");
    }
    // The seal gives the total length, 2,048 × 256 = 524,288 bytes, the chunk count and the CRC
    // over all of them. It is recorded once, outside the timed loop, and every iteration assembles
    // this same recording.
    store.recordSeal(kAccount, id, {524288, 2048, whole, 1}, 0, std::nullopt);
    for (auto _ : state) {
        auto bytes = store.complete(kAccount, id);
        if (!bytes || bytes->size() != 524288) state.SkipWithError("complete failed");
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["completes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(CompleteWholeRecording)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
