#pragma once

#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticRecord.h"
#include "LumorraRemoteWebRTC/stats/WebRTCQualityLimitationReason.h"

#include "LumorraRemoteProtocol/quality/RemoteVideoCodec.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionStatistics.h"
#include "LumorraRemoteProtocol/transport/RemoteNetworkSnapshot.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportPath.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumorra::webrtc {

// One parsed statistics report. "Outbound" is the sending video stream, "inbound" the receiving one,
// "pair" the selected candidate pair, "report" the remote receiver report of the outbound stream.
// Every *Delta is a difference against the previous report of the same streams; times are
// milliseconds unless named seconds.
struct WebRTCStatisticsSample {
    std::optional<double> sampleIntervalSeconds;  // only within (0, 10]
    std::optional<double> roundTripTimeMs;
    std::optional<double> packetLossFraction;  // within [0, 1]
    std::optional<std::int64_t> availableOutgoingBitrateBps;
    std::optional<std::int64_t> bytesSentDelta;
    std::optional<std::int64_t> bytesReceivedDelta;
    std::optional<double> averageEncodeTimeMs;
    std::optional<double> averageDecodeTimeMs;
    std::optional<double> averageJitterBufferDelayMs;
    std::optional<std::int64_t> framesPerSecond;
    std::optional<std::int64_t> frameWidth;
    std::optional<std::int64_t> frameHeight;
    std::optional<std::int64_t> framesSentDelta;
    std::optional<std::int64_t> framesEncodedDelta;
    std::optional<std::int64_t> framesDecodedDelta;
    std::optional<std::int64_t> framesRenderedDelta;
    std::optional<std::int64_t> framesDroppedDelta;
    std::optional<double> averageProcessingDelayMs;
    WebRTCQualityLimitationReason qualityLimitationReason = WebRTCQualityLimitationReason::unknown;
    std::optional<protocol::RemoteTransportPath> icePath;
    bool privateHostPair = false;
    std::optional<std::int64_t> framesReceivedDelta;
    std::optional<double> averagePacketSendDelayMs;
    std::optional<std::int64_t> packetsSentDelta;
    std::optional<std::int64_t> packetsReceivedDelta;
    std::optional<std::int64_t> retransmittedPacketsSentDelta;
    std::optional<std::int64_t> nacksReceivedDelta;
    std::optional<std::int64_t> nacksSentDelta;
    std::optional<double> receiverReportAgeMs;
    std::optional<double> mediaRoundTripTimeMs;
    std::optional<protocol::RemoteVideoCodec> videoCodec;
    std::optional<double> averageJitterBufferTargetDelayMs;
    std::optional<double> averageJitterBufferMinimumDelayMs;
    std::optional<std::int64_t> freezeCountDelta;
    std::optional<std::int64_t> transportBytesReceivedDelta;
    std::optional<double> freezeDurationMsDelta;
    // The local network's path class; the engine fills it in, the parser never does.
    std::optional<std::string> networkPathClass;

    // A "media" journal record: "path" ("unknown" without one) and "limited" always, every other
    // field only when present; doubles in their shortest exact form, integers in decimal.
    WebRTCIceDiagnosticRecord diagnosticRecord() const;
    // Present only with rtt, loss and bitrate; the decoder queue depth is 0.
    std::optional<protocol::RemoteNetworkSnapshot> networkSnapshot() const;
    // The received video bitrate is bytesReceivedDelta × 8 / interval, when both allow it.
    protocol::RemoteConnectionStatistics connectionStatistics() const;

    bool operator==(const WebRTCStatisticsSample&) const = default;
};

}  // namespace lumorra::webrtc
