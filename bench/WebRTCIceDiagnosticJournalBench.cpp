// Appends per second through the diagnostic journal into a temporary home. Every append opens, locks,
// checks, writes and closes the file (nothing is kept between calls).
//
// Counters: entries_per_s, records appended per second of a single caller:
// - TypicalMediaRecord: one media sample as the recorders write it, into the file and, sanitised, into
//   its mirror (two appends per record), with the file starting over at the 2 MiB cap as it fills;
// - TruncateAtCap: a 600-byte record under the smallest cap, so that every append empties the file first.
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticJournal.h"

#include "LumorraCore/testing/TemporaryHome.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using lumorra::webrtc::WebRTCIceDiagnosticJournal;
using lumorra::webrtc::WebRTCIceDiagnosticRecord;

constexpr double kNow = 1'700'000'000.0;
const std::string kPeer = "controller";
const std::string kGeneration = "0F5C2A9E-58B1-4C37-9D0A-6B7E1F3C2D4A";

void report(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    state.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void TypicalMediaRecord(benchmark::State& state) {
    lumorra::testing::TemporaryHome home;
    const auto folder = home.path() / "Library" / "Caches" / "LumorraRemote";
    const WebRTCIceDiagnosticRecord record{
        .kind = "media",
        .fields = {{"rttMs", "23.5"}, {"fps", "59.94"}, {"width", "2560"}, {"height", "1440"},
                   {"bytesSent", "183726451"}, {"encodeMs", "3.25"}, {"jitterMs", "1.5"}, {"loss", "0.001"},
                   {"availableBps", "24000000"}, {"videoCodec", "h264"}, {"path", "p2p"}, {"limited", "none"}}};
    double timestamp = kNow;
    for (auto _ : state) {
        const WebRTCIceDiagnosticJournal journal(folder / "ice-diagnostics.jsonl", WebRTCIceDiagnosticJournal::kMaximumBytes,
                                                 folder / "performance-diagnostics.jsonl");
        benchmark::DoNotOptimize(journal.append(record, kPeer, kGeneration, timestamp, 3600.5));
        timestamp += 0.001;
    }
    report(state);
}
BENCHMARK(TypicalMediaRecord);

void TruncateAtCap(benchmark::State& state) {
    lumorra::testing::TemporaryHome home;
    const WebRTCIceDiagnosticJournal journal(home.path() / "ice.jsonl", WebRTCIceDiagnosticJournal::kMinimumBytes);
    const WebRTCIceDiagnosticRecord record{.kind = "signalDrop", .fields = {{"pad", std::string(480, 'x')}}};
    for (auto _ : state) benchmark::DoNotOptimize(journal.append(record, kPeer, kGeneration, kNow, 3600.5));
    report(state);
}
BENCHMARK(TruncateAtCap);

}  // namespace
