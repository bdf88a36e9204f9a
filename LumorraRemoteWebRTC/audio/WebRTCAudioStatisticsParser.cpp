/*
 * Turns successive statistics reports into audio changes per interval. Each call picks the first
 * outbound and first inbound audio entry, pairs them with those kept from the previous call, and
 * subtracts their counters. The first call, or one where an entry's id has changed, therefore
 * yields no deltas for that direction. Reports must arrive in time order, since each one becomes
 * the baseline for the next.
 */
#include "LumorraRemoteWebRTC/audio/WebRTCAudioStatisticsParser.h"

#include <cmath>
#include <string_view>

namespace lumorra::webrtc {

namespace {

// "kind" decides when it is text; only otherwise does "mediaType".
bool isAudio(const WebRTCStatistic& statistic) {
    for (const char* key : {"kind", "mediaType"}) {
        const auto it = statistic.values.find(key);
        if (it == statistic.values.end()) continue;
        if (const auto text = it->second.string()) {
            if (*text == "audio") return true;
        }
    }
    return false;
}

// Returns a copy, because the chosen entry is kept as a baseline after the caller's report is
// gone.
std::optional<WebRTCStatistic> firstAudio(std::span<const WebRTCStatistic> report, std::string_view type) {
    for (const auto& statistic : report)
        if (statistic.type == type && isAudio(statistic)) return statistic;
    return std::nullopt;
}

// A missing key and a value that is not a number both come back empty.
std::optional<double> numberOf(const WebRTCStatistic& statistic, const char* key) {
    const auto it = statistic.values.find(key);
    return it == statistic.values.end() ? std::nullopt : it->second.number();
}

std::optional<std::int64_t> delta(const WebRTCStatistic* previous, const WebRTCStatistic* current, const char* key) {
    if (!previous || !current) return std::nullopt;
    const auto before = numberOf(*previous, key);
    const auto now = numberOf(*current, key);
    // A counter that went backwards gives no delta rather than a negative one. NaN passes this
    // comparison and is caught by the finite check below.
    if (!before || !now || *now < *before) return std::nullopt;
    const double rounded = std::round(*now - *before);  // halves away from zero
    // 2^63 is the first double past the signed 64-bit range.
    if (!std::isfinite(rounded) || rounded >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

}  // namespace

WebRTCAudioStatisticsSample WebRTCAudioStatisticsParser::parse(std::span<const WebRTCStatistic> report,
                                                               std::optional<WebRTCAudioEvidence> capture,
                                                               std::optional<WebRTCAudioEvidence> playout) {
    auto outbound = firstAudio(report, "outbound-rtp");
    auto inbound = firstAudio(report, "inbound-rtp");
    // The ids must be compared before the moves below, which may leave the stored entries without
    // their contents.
    const bool outboundPaired = outbound && previousOutbound && previousOutbound->id == outbound->id;
    const bool inboundPaired = inbound && previousInbound && previousInbound->id == inbound->id;
    // These locals own the earlier entries that outBefore and inBefore point into, so they have to
    // live until the deltas are taken.
    const std::optional<WebRTCStatistic> priorOutbound = std::move(previousOutbound);
    const std::optional<WebRTCStatistic> priorInbound = std::move(previousInbound);
    // An entry missing from this report clears its baseline, so when it returns, the first sample
    // has no deltas again.
    previousOutbound = outbound;
    previousInbound = inbound;

    const WebRTCStatistic* out = outbound ? &*outbound : nullptr;
    const WebRTCStatistic* in = inbound ? &*inbound : nullptr;
    const WebRTCStatistic* outBefore = outboundPaired ? &*priorOutbound : nullptr;
    const WebRTCStatistic* inBefore = inboundPaired ? &*priorInbound : nullptr;

    WebRTCAudioStatisticsSample sample;
    sample.packetsSentDelta = delta(outBefore, out, "packetsSent");
    sample.bytesSentDelta = delta(outBefore, out, "bytesSent");
    sample.packetsReceivedDelta = delta(inBefore, in, "packetsReceived");
    sample.bytesReceivedDelta = delta(inBefore, in, "bytesReceived");
    sample.samplesReceivedDelta = delta(inBefore, in, "totalSamplesReceived");
    sample.concealedSamplesDelta = delta(inBefore, in, "concealedSamples");
    // The level is a current reading rather than a difference, so it needs no paired entry and is
    // available from the first report.
    if (in) sample.audioLevel = numberOf(*in, "audioLevel");
    sample.capture = capture;
    sample.playout = playout;
    return sample;
}

}  // namespace lumorra::webrtc
