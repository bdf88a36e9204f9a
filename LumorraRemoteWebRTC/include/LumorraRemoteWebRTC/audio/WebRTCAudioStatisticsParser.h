#pragma once

#include "LumorraRemoteWebRTC/audio/WebRTCAudioStatisticsSample.h"
#include "LumorraRemoteWebRTC/stats/WebRTCStatistic.h"

#include <optional>
#include <span>

namespace lumorra::webrtc {

// Turns each tick's report into an audio sample; differences are formed only against the previous tick's
// statistic of the same id. A fresh parser (both previous statistics none) starts every sampling run.
struct WebRTCAudioStatisticsParser {
    std::optional<WebRTCStatistic> previousOutbound;
    std::optional<WebRTCStatistic> previousInbound;

    WebRTCAudioStatisticsSample parse(std::span<const WebRTCStatistic> report,
                                      std::optional<WebRTCAudioEvidence> capture,
                                      std::optional<WebRTCAudioEvidence> playout);
};

}  // namespace lumorra::webrtc
