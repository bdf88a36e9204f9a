#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcTypes.h"
#include "LumorraRemoteWebRTC/stats/WebRTCStatistic.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumorra::webrtc {

// One framework statistics entry under the W3C names: the entry's own type, the member names in camelCase
// ("packets-sent" → "packetsSent"), the timestamp in microseconds, Booleans as Booleans, every other number
// as a double, and nested structures left out.
WebRTCStatistic makeStatistic(const rtc::RtcStatsEntry& entry);
std::vector<WebRTCStatistic> makeStatistics(const std::vector<rtc::RtcStatsEntry>& entries);

// "selected-candidate-pair-id" → "selectedCandidatePairId"; a name without "-" stays as it is.
std::string camelCaseName(std::string_view kebab);

}  // namespace lumorra::webrtc
