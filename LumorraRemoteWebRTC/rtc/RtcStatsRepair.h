#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcTypes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc::rtc {

// What the seam counts itself on a video line, for the members webrtcbin does not report.
struct RtcVideoSendCounters {
    std::uint64_t framesEncoded = 0;
    std::uint64_t framesSent = 0;
    double totalEncodeTimeSeconds = 0;
    std::int64_t frameWidth = 0;
    std::int64_t frameHeight = 0;
    double framesPerSecond = 0;

    bool operator==(const RtcVideoSendCounters&) const = default;
};

struct RtcVideoReceiveCounters {
    std::uint64_t framesReceived = 0;
    std::uint64_t framesDecoded = 0;
    std::uint64_t framesDropped = 0;
    double totalDecodeTimeSeconds = 0;

    bool operator==(const RtcVideoReceiveCounters&) const = default;
};

struct RtcStatsRepairFacts {
    std::map<std::uint32_t, std::string> ssrcKinds;  // from the descriptions and the lines' own caps
    std::map<std::uint32_t, RtcVideoSendCounters> videoSend;
    std::map<std::uint32_t, RtcVideoReceiveCounters> videoReceive;
    std::optional<double> roundTripTimeSeconds;  // none: the remote-inbound entries' RTCP round trip
    std::map<std::uint32_t, double> reportedFractionLost;  // our streams' last receiver report blocks
    std::optional<std::int64_t> availableOutgoingBps;
    std::optional<std::uint64_t> transportBytesSent;      // below DTLS, RTCP and SCTP included
    std::optional<std::uint64_t> transportBytesReceived;

    bool operator==(const RtcStatsRepairFacts&) const = default;
};

// Mends webrtcbin's report in its own (kebab-case) names: the kind of each RTP entry by its SSRC, the frame
// counters, candidate ids that point at an entry of the other side, the selected pair's state, round trip
// and available bitrate, the transport's byte counts, and the remote-inbound entry of each sent stream that
// a receiver report covered (webrtcbin keeps only the last block of each remote source, so with bundled
// streams all but one go missing).
void repairStatsEntries(std::vector<RtcStatsEntry>& entries, const RtcStatsRepairFacts& facts);

}  // namespace lumorra::webrtc::rtc
