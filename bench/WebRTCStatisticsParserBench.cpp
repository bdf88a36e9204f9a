// One statistics tick of the engine: parse a 200-entry report against the previous one and render
// its journal record.
//
// Counters: us_per_report, microseconds per parsed and recorded report of a single caller. The report
// holds one video stream of each direction, its receiver report, the transport and its selected pair,
// and fills up with audio streams, candidates, further pairs and codecs as a busy connection does.
#include "LumorraRemoteWebRTC/stats/WebRTCStatisticsParser.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using lumorra::webrtc::WebRTCStatistic;
using lumorra::webrtc::WebRTCStatisticsParser;

std::vector<WebRTCStatistic> report(double timestampUs, double scale) {
    std::vector<WebRTCStatistic> entries{
        {"OT01V", "outbound-rtp", timestampUs,
         {{"kind", "video"}, {"transportId", "T01"}, {"codecId", "COT01"}, {"bytesSent", 250'000 * scale},
          {"packetsSent", 300 * scale}, {"framesEncoded", 30 * scale}, {"totalEncodeTime", 0.15 * scale},
          {"framesSent", 30 * scale}, {"retransmittedPacketsSent", 3 * scale}, {"nackCount", 2 * scale},
          {"totalPacketSendDelay", 0.75 * scale}, {"framesPerSecond", 30.0}, {"frameWidth", 1920.0},
          {"frameHeight", 1080.0}, {"qualityLimitationReason", "bandwidth"}}},
        {"IT01V", "inbound-rtp", timestampUs,
         {{"kind", "video"}, {"bytesReceived", 40'000 * scale}, {"packetsReceived", 95 * scale},
          {"packetsLost", 5 * scale}, {"framesDecoded", 25 * scale}, {"totalDecodeTime", 0.125 * scale},
          {"jitterBufferDelay", 0.5 * scale}, {"jitterBufferEmittedCount", 25 * scale}}},
        {"RI01V", "remote-inbound-rtp", timestampUs - 100'000,
         {{"kind", "video"}, {"localId", "OT01V"}, {"fractionLost", 0.01}, {"roundTripTime", 0.02}}},
    };
    // The selected pair sits at the end, as the stack lists pairs after candidates.
    for (int index = 0; entries.size() < 196; ++index) {
        const std::string n = std::to_string(index);
        switch (index % 4) {
        case 0:
            entries.push_back({"OT" + n + "A", "outbound-rtp", timestampUs, {{"kind", "audio"}, {"bytesSent", 1000.0 * scale}}});
            break;
        case 1:
            entries.push_back({"L" + n, "local-candidate", timestampUs,
                               {{"candidateType", "host"}, {"address", "192.168.1." + n}, {"protocol", "udp"}}});
            break;
        case 2:
            entries.push_back({"CP" + n, "candidate-pair", timestampUs, {{"state", "waiting"}, {"nominated", false}}});
            break;
        default:
            entries.push_back({"CO" + n, "codec", timestampUs, {{"mimeType", "video/VP9"}}});
            break;
        }
    }
    entries.push_back({"T01", "transport", timestampUs, {{"selectedCandidatePairId", "CP01"}, {"bytesReceived", 9000 * scale}}});
    entries.push_back({"L01", "local-candidate", timestampUs, {{"candidateType", "srflx"}, {"address", "203.0.113.5"}}});
    entries.push_back({"COT01", "codec", timestampUs, {{"mimeType", "video/H264"}}});
    entries.push_back({"CP01", "candidate-pair", timestampUs,
                       {{"currentRoundTripTime", 0.02}, {"availableOutgoingBitrate", 3'000'000.0},
                        {"localCandidateId", "L01"}, {"remoteCandidateId", "L3"}}});
    return entries;
}

void ParseAndRecord(benchmark::State& state) {
    const std::vector<WebRTCStatistic> reports[2] = {report(1'000'000, 1), report(2'000'000, 2)};
    WebRTCStatisticsParser parser;
    std::size_t next = 0;
    for (auto _ : state) {
        // Alternating reports keep the counters growing for one and shrinking for the other.
        const auto sample = parser.parse(reports[next]);
        benchmark::DoNotOptimize(sample.diagnosticRecord());
        next ^= 1;
    }
    state.counters["us_per_report"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ParseAndRecord);

}  // namespace
