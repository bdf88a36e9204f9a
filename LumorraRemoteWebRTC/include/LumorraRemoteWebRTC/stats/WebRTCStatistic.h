#pragma once

#include "LumorraRemoteWebRTC/stats/WebRTCStatisticValue.h"

#include <map>
#include <string>

namespace lumorra::webrtc {

// One entry of a peer connection's statistics report, under the W3C names ("transport",
// "candidate-pair", "selectedCandidatePairId", ...).
struct WebRTCStatistic {
    std::string id;
    std::string type;
    double timestampUs = 0;
    std::map<std::string, WebRTCStatisticValue> values;

    bool operator==(const WebRTCStatistic&) const = default;
};

}  // namespace lumorra::webrtc
