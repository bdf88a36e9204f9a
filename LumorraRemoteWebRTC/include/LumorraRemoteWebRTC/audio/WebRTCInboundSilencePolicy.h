#pragma once

#include "LumorraRemoteWebRTC/stats/WebRTCStatisticsSample.h"

namespace lumorra::webrtc {

// Notices a transport that has received nothing for 2 seconds; recovery is due once per silent stretch.
struct WebRTCInboundSilencePolicy {
    double silentSeconds = 0;

    // True exactly at the tick on which the silent time reaches 2 seconds.
    bool observe(const WebRTCStatisticsSample& sample);
};

}  // namespace lumorra::webrtc
