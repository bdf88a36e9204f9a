#include "LumorraRemoteWebRTC/stats/WebRTCStatisticsSample.h"

#include "LumorraCore/text/ShortestDecimal.h"

#include <cmath>
#include <utility>

namespace lumorra::webrtc {

namespace {

using Fields = std::map<std::string, std::string>;

void putDouble(Fields& fields, const char* key, const std::optional<double>& value) {
    if (value && std::isfinite(*value)) fields.emplace(key, core::shortestDecimal(*value));
}

void putInteger(Fields& fields, const char* key, const std::optional<std::int64_t>& value) {
    if (value) fields.emplace(key, std::to_string(*value));
}

}  // namespace

WebRTCIceDiagnosticRecord WebRTCStatisticsSample::diagnosticRecord() const {
    Fields fields;
    fields.emplace("path", icePath ? icePath->rawValue : "unknown");
    fields.emplace("limited", std::string(toRawText(qualityLimitationReason)));
    if (videoCodec) fields.emplace("videoCodec", std::string(protocol::toWireText(*videoCodec)));
    if (networkPathClass) fields.emplace("networkPathClass", *networkPathClass);

    putDouble(fields, "intervalSeconds", sampleIntervalSeconds);
    putDouble(fields, "rttMs", roundTripTimeMs);
    putDouble(fields, "loss", packetLossFraction);
    putDouble(fields, "encodeMs", averageEncodeTimeMs);
    putDouble(fields, "decodeMs", averageDecodeTimeMs);
    putDouble(fields, "jitterMs", averageJitterBufferDelayMs);
    putDouble(fields, "processingMs", averageProcessingDelayMs);
    putDouble(fields, "sendQueueMs", averagePacketSendDelayMs);
    putDouble(fields, "receiverReportAgeMs", receiverReportAgeMs);
    putDouble(fields, "mediaRttMs", mediaRoundTripTimeMs);
    putDouble(fields, "jitterTargetMs", averageJitterBufferTargetDelayMs);
    putDouble(fields, "jitterMinimumMs", averageJitterBufferMinimumDelayMs);
    putDouble(fields, "freezeMs", freezeDurationMsDelta);

    putInteger(fields, "availableBps", availableOutgoingBitrateBps);
    putInteger(fields, "bytesSent", bytesSentDelta);
    putInteger(fields, "bytesReceived", bytesReceivedDelta);
    putInteger(fields, "encoded", framesEncodedDelta);
    putInteger(fields, "decoded", framesDecodedDelta);
    putInteger(fields, "receivedFrames", framesReceivedDelta);
    putInteger(fields, "rendered", framesRenderedDelta);
    putInteger(fields, "dropped", framesDroppedDelta);
    putInteger(fields, "width", frameWidth);
    putInteger(fields, "height", frameHeight);
    putInteger(fields, "fps", framesPerSecond);
    putInteger(fields, "sentFrames", framesSentDelta);
    putInteger(fields, "sentPackets", packetsSentDelta);
    putInteger(fields, "receivedPackets", packetsReceivedDelta);
    putInteger(fields, "retransmittedPackets", retransmittedPacketsSentDelta);
    putInteger(fields, "nacksReceived", nacksReceivedDelta);
    putInteger(fields, "nacksSent", nacksSentDelta);
    putInteger(fields, "freezes", freezeCountDelta);
    putInteger(fields, "transportBytesReceived", transportBytesReceivedDelta);
    return WebRTCIceDiagnosticRecord{.kind = "media", .fields = std::move(fields)};
}

std::optional<protocol::RemoteNetworkSnapshot> WebRTCStatisticsSample::networkSnapshot() const {
    if (!roundTripTimeMs || !packetLossFraction || !availableOutgoingBitrateBps) return std::nullopt;
    return protocol::RemoteNetworkSnapshot{.roundTripTimeMs = *roundTripTimeMs,
                                           .packetLossFraction = *packetLossFraction,
                                           .availableOutgoingBitrateBps = *availableOutgoingBitrateBps,
                                           .decoderQueueDepth = 0};
}

protocol::RemoteConnectionStatistics WebRTCStatisticsSample::connectionStatistics() const {
    std::optional<double> receivedBitrate;
    if (sampleIntervalSeconds && std::isfinite(*sampleIntervalSeconds) && *sampleIntervalSeconds > 0 &&
        bytesReceivedDelta && *bytesReceivedDelta >= 0) {
        receivedBitrate = static_cast<double>(*bytesReceivedDelta) * 8 / *sampleIntervalSeconds;
    }
    return protocol::RemoteConnectionStatistics(roundTripTimeMs, packetLossFraction, receivedBitrate);
}

}  // namespace lumorra::webrtc
