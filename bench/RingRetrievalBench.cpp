// A whole retrieval through the coordinator: a sealed recording of 2,048 chunks of 256 bytes (the largest the
// ring makes), its chunks arriving one by one from the fake ring, each stored and followed by a completion
// attempt, until the last one confirms the recording. On the temporary home's disk and on tmpfs, and at 512
// chunks beside it to show how the time grows with the recording.

#include "ring/testing/device/RingMacDeviceRig.h"
#include "ring/testing/device/RingRecordingFixtures.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace lumorra::ring;
using devicetest::RecordingChunks;

RecordingChunks recordingOf(std::uint32_t n, std::size_t chunks) {
    auto id = devicetest::recordingId(static_cast<std::uint8_t>(n));
    id[14] = static_cast<std::uint8_t>(n >> 8);
    devicetest::Bytes bytes(chunks * 256);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + n);
    return RecordingChunks(id, std::move(bytes));
}

void retrieve(benchmark::State& state, bool tmpfs) {
    devicetest::RingMacDeviceRig rig;
    const fs::path shm = fs::path("/dev/shm") / ("lumorra-ring-retrieval-" + std::to_string(::getpid()));
    if (tmpfs) {
        if (!fs::is_directory("/dev/shm")) return state.SkipWithError("no /dev/shm");
        rig.storeRoot = shm / "RingQ2";
    }
    rig.start();
    rig.configure();
    auto ring = rig.authorizedRing();
    const auto route = devicetest::RingMacDeviceRig::writtenRoute(*ring);
    if (!route) return state.SkipWithError("no route written");

    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<double> seconds;
    std::uint32_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto recording = recordingOf(++n, count);
        ring->sendEvent(devicetest::sealedEvent(recording.id, recording.length(), recording.count(), recording.hash,
                                                1, *route));
        rig.run();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (const auto& chunk : recording.chunks) {
            ring->sendAudio(recording.id, chunk.index, chunk.offset, chunk.data, chunk.hash);
            rig.run();
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const auto meta = RingRecordStore(rig.root()).meta(devicetest::kAccount, recording.recordingId());
        if (!meta || !meta->ackedAt) state.SkipWithError("recording not confirmed");
    }
    std::sort(seconds.begin(), seconds.end());
    state.counters["median_s"] = seconds[seconds.size() / 2];
    state.counters["ms_per_chunk"] = 1000 * seconds[seconds.size() / 2] / static_cast<double>(count);
    if (tmpfs) fs::remove_all(shm);
}

void RetrievalOnDisk(benchmark::State& state) { retrieve(state, false); }
void RetrievalOnTmpfs(benchmark::State& state) { retrieve(state, true); }

BENCHMARK(RetrievalOnDisk)->Arg(512)->Arg(2048)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(RetrievalOnTmpfs)->Arg(512)->Arg(2048)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
