// The work of one diagnostic flush: a 2 MiB performance mirror (the journal's cap) split into lines,
// decoded and exported. Counters: entries_per_s (journal entries through the export) and MB_per_s.
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticExport.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using lumorra::webrtc::RemoteDiagnosticExport;
using lumorra::webrtc::WebRTCIceDiagnosticEntry;

// Serves both as the base of the entries' timestamps and as the export's current time, so their
// age does not depend on the day of the run.
constexpr double kNow = 1'700'000'000.0;
constexpr std::size_t kMirrorBytes = 2 * 1024 * 1024;

// Lines like the ones the recorders write: media samples, ICE candidates, state changes and signalling
// events, with a few fields that the export drops.
std::string mirrorFile() {
    const WebRTCIceDiagnosticEntry kinds[] = {
        {kNow, 3600.25, "controller", "0F5C2A9E-58B1-4C37-9D0A-6B7E1F3C2D4A",
         {"media",
          {{"rttMs", "23.5"}, {"fps", "59.94"}, {"width", "2560"}, {"height", "1440"}, {"bytesSent", "183726451"},
           {"encodeMs", "3.25"}, {"jitterMs", "1.5"}, {"loss", "0.001"}, {"availableBps", "24000000"},
           {"videoCodec", "h264"}, {"path", "p2p"}, {"limited", "none"}}}},
        {kNow, 3600.5, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "0F5C2A9E-58B1-4C37-9D0A-6B7E1F3C2D4A",
         {"candidate",
          {{"candidateType", "srflx"}, {"protocol", "udp"}, {"addressFamily", "ipv4"}, {"direction", "localGenerated"},
           {"address", "203.0.113.7"}, {"port", "61025"}}}},
        {kNow, 3601.0, "controller", "0F5C2A9E-58B1-4C37-9D0A-6B7E1F3C2D4A",
         {"state", {{"component", "peerConnection"}, {"state", "connected"}, {"elapsedMs", "412.0"}}}},
        {kNow, 3601.5, "controller", "0F5C2A9E-58B1-4C37-9D0A-6B7E1F3C2D4A",
         {"connection",
          {{"signalEvent", "received"}, {"signalType", "candidate"}, {"signalDirection", "host"},
           {"signalID", "9B2E7C41-0D3A-4F58-A6E1-52C8B9D07F13"}, {"signalElapsedMs", "12.0"}}}},
    };
    std::string file;
    // Has no condition of its own: it ends at the first line that would push the file past the
    // cap, so the file holds whole lines only and at most 2,097,152 bytes.
    for (std::size_t i = 0;; ++i) {
        // A copy, so moving its timestamp leaves the template alone. The remainder cycles through
        // the four kinds and gives them nearly equal shares.
        WebRTCIceDiagnosticEntry entry = kinds[i % std::size(kinds)];
        // Each entry lies 0.05 s before the one written ahead of it: entry 100 is 5 s older than
        // kNow. The file therefore runs from newest to oldest.
        entry.timestamp -= static_cast<double>(i) * 0.05;
        const std::string line = entry.line();
        if (file.size() + line.size() > kMirrorBytes) break;
        // Nothing is put between the lines, so line() has to supply the line end itself.
        file += line;
    }
    return file;
}

// Both halves of the flush, decoding the text and exporting each entry, happen inside the timed
// loop; building the mirror does not.
void FlushOfMirror2MiB(benchmark::State& state) {
    const std::string file = mirrorFile();
    std::size_t entries = 0, events = 0;
    for (auto _ : state) {
        const std::vector<WebRTCIceDiagnosticEntry> decoded = lumorra::webrtc::decodeJournalLines(file);
        entries = decoded.size();
        // Reset for each pass, so the comparison after the loop sets one pass's exports against
        // the same pass's entries.
        events = 0;
        for (const WebRTCIceDiagnosticEntry& entry : decoded) {
            // The export may return nothing for an entry, which then adds 0 to the count.
            auto event = RemoteDiagnosticExport::event(entry, kNow);
            events += event ? 1 : 0;
            benchmark::DoNotOptimize(event);
        }
    }
    // An entry that is turned away would cost less than an exported one and flatter the rate, so
    // one missing event marks the run as failed.
    if (events != entries) state.SkipWithError("an entry of the mirror was not exported");
    const auto passes = static_cast<double>(state.iterations());
    // The entry count of one pass times the passes; the file is the same each time, so the last
    // pass stands for all of them.
    state.counters["entries_per_s"] = benchmark::Counter(passes * static_cast<double>(entries), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] = benchmark::Counter(passes * static_cast<double>(file.size()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(FlushOfMirror2MiB)->Unit(benchmark::kMillisecond);

}  // namespace
