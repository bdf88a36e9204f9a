/*
 * Renders one audio sample in two forms: a short suffix for a log line and a keyed record for
 * diagnostics. They treat gaps differently: the suffix shows question marks for unknown values
 * inside a group it prints, while the record leaves the key out.
 */
#include "LumorraRemoteWebRTC/audio/WebRTCAudioStatisticsSample.h"

#include "LumorraCore/text/ShortestDecimal.h"

#include <cmath>
#include <vector>

namespace lumorra::webrtc {

namespace {

std::string orUnknown(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string("?");
}

// Total frames come first, then the non-silent ones, so 480 silent frames read as 480/0.
std::string evidenceText(const std::optional<WebRTCAudioEvidence>& evidence) {
    if (!evidence) return "?/?";
    return std::to_string(evidence->frames) + "/" + std::to_string(evidence->nonSilentFrames);
}

}  // namespace

std::string WebRTCAudioStatisticsSample::logSuffix() const {
    std::vector<std::string> parts;
    // Either the packet delta or the local evidence brings the group out; a byte delta alone does
    // not. With 50 packets and no capture the part reads audioTx=50pk captured=?/?.
    if (packetsSentDelta || capture)
        parts.push_back("audioTx=" + orUnknown(packetsSentDelta) + "pk captured=" + evidenceText(capture));
    if (packetsReceivedDelta || playout)
        parts.push_back("audioRx=" + orUnknown(packetsReceivedDelta) + "pk samples=" + orUnknown(samplesReceivedDelta) +
                        " concealed=" + orUnknown(concealedSamplesDelta) + " played=" + evidenceText(playout));
    std::string suffix;
    // Every part brings its own leading space, so the suffix can be appended directly to a line
    // and is empty when there is nothing to show.
    for (const auto& part : parts) suffix += " " + part;
    return suffix;
}

WebRTCIceDiagnosticRecord WebRTCAudioStatisticsSample::diagnosticRecord() const {
    WebRTCIceDiagnosticRecord record{"audio", {}};
    auto put = [&](const char* key, const std::optional<std::int64_t>& value) {
        // Presence decides, not value: a delta of 0 is written, so it stays distinct from an
        // unknown one.
        if (value) record.fields[key] = std::to_string(*value);
    };
    put("audioSentPackets", packetsSentDelta);
    put("audioSentBytes", bytesSentDelta);
    put("audioReceivedPackets", packetsReceivedDelta);
    put("audioReceivedBytes", bytesReceivedDelta);
    put("audioReceivedSamples", samplesReceivedDelta);
    put("audioConcealedSamples", concealedSamplesDelta);
    if (capture) {
        put("audioCaptureFrames", capture->frames);
        put("audioCaptureNonSilentFrames", capture->nonSilentFrames);
    }
    if (playout) {
        put("audioPlayoutFrames", playout->frames);
        put("audioPlayoutNonSilentFrames", playout->nonSilentFrames);
    }
    // A non-finite level is left out of the record, although hasAnyField() still counts it as
    // present.
    if (audioLevel && std::isfinite(*audioLevel)) record.fields["audioLevel"] = core::shortestDecimal(*audioLevel);
    return record;
}

// Checks presence only, so a sample whose deltas are all 0 still counts as having data.
bool WebRTCAudioStatisticsSample::hasAnyField() const {
    return packetsSentDelta || bytesSentDelta || packetsReceivedDelta || bytesReceivedDelta || samplesReceivedDelta ||
           concealedSamplesDelta || audioLevel || capture || playout;
}

}  // namespace lumorra::webrtc
