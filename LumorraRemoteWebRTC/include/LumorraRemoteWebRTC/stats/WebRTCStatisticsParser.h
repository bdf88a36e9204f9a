#pragma once

#include "LumorraRemoteWebRTC/stats/WebRTCStatistic.h"
#include "LumorraRemoteWebRTC/stats/WebRTCStatisticsSample.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::webrtc {

// Turns one statistics report into a sample, forming the per-interval differences against the
// previous report it parsed. A plain value: one per connection, fed one report at a time.
class WebRTCStatisticsParser {
public:
    WebRTCStatisticsParser() = default;

    // Replaces the kept counters with this report's, whatever it holds. Never fails: anything
    // missing, mistyped or out of range leaves only the fields that depend on it absent.
    WebRTCStatisticsSample parse(const std::vector<WebRTCStatistic>& report);

    // "kind" is `kind`, or else "mediaType" is.
    static bool isKind(const WebRTCStatistic& entry, std::string_view kind);
    // current − previous rounded half away from zero; none when either is none, the value went
    // down, or the difference is 2^63 or more.
    static std::optional<std::int64_t> delta(std::optional<double> current, std::optional<double> previousValue);

private:
    // The counters and identities of one report; all absent in a new parser.
    struct Counters {
        std::optional<std::string> outboundID;
        std::optional<std::string> inboundID;
        std::optional<std::string> lossReportID;
        std::optional<double> remoteReportTimestampUs;
        std::optional<double> sampleTimestampUs;
        std::optional<double> packets;
        std::optional<double> packetsLost;
        std::optional<double> outboundPackets;
        std::optional<double> inboundPackets;
        std::optional<double> retransmittedPackets;
        std::optional<double> nacksReceived;
        std::optional<double> nacksSent;
        std::optional<double> totalPacketSendDelay;
        std::optional<double> bytesSent;
        std::optional<double> bytesReceived;
        std::optional<double> transportBytesReceived;
        std::optional<double> framesEncoded;
        std::optional<double> totalEncodeTime;
        std::optional<double> framesSent;
        std::optional<double> framesReceived;
        std::optional<double> framesDecoded;
        std::optional<double> framesRendered;
        std::optional<double> totalDecodeTime;
        std::optional<double> totalProcessingDelay;
        std::optional<double> jitterBufferDelay;
        std::optional<double> jitterBufferFrames;
        std::optional<double> jitterBufferTargetDelay;
        std::optional<double> jitterBufferMinimumDelay;
        std::optional<double> freezeCount;
        std::optional<double> totalFreezesDuration;
        std::optional<double> framesDropped;
    };

    Counters previous_;
};

}  // namespace lumorra::webrtc
