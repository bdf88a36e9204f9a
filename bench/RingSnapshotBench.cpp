// The ring coordinator's status snapshot over a store of 500 and of 2,000 recordings: every snapshot lists
// the account's metas from disk again (no cache), sorts them and encodes the page.

#include "LumorraCore/json/CanonicalJson.h"
#include "ring/testing/device/RingMacDeviceRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace lumorra;

// Fills the rig's store folder through a second store object, under the account constant of the
// device fixtures, then times snapshot and encoding together. Only seals are recorded, no chunk
// data.
void snapshotOfStoredRecordings(benchmark::State& state) {
    ring::devicetest::RingMacDeviceRig rig;
    rig.start();
    rig.configure();
    ring::RingRecordStore store(rig.root());
    const auto count = static_cast<std::uint32_t>(state.range(0));
    for (std::uint32_t i = 0; i < count; ++i) {
        ring::RecordingID id{std::vector<std::uint8_t>(16, 0xA2)};
        // The index goes high byte first into the last four bytes, so no two recordings share an
        // ID: i = 300 ends in 00 00 01 2C.
        id.bytes[12] = static_cast<std::uint8_t>(i >> 24);
        id.bytes[13] = static_cast<std::uint8_t>(i >> 16);
        id.bytes[14] = static_cast<std::uint8_t>(i >> 8);
        id.bytes[15] = static_cast<std::uint8_t>(i);
        // The times wrap after 977 recordings, so with 2,000 of them i = 0, 977 and 1954 share one
        // time and the sort meets ties; with 500 all times differ.
        store.recordSeal(ring::devicetest::kAccount, id, {12200, 50, 7, 1}, 1700000000 + i % 977, std::nullopt);
    }
    std::vector<double> milliseconds;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::string encoded = core::writeCanonicalJson(ring::devicetest::Access::snapshot(*rig.device));
        milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        bytes = encoded.size();
        benchmark::DoNotOptimize(encoded);
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    // For an even number of samples this is the upper of the two middle ones.
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    state.counters["snapshot_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(snapshotOfStoredRecordings)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
