/*
 * Signals once when the transport has received no bytes for two seconds of summed sample
 * intervals; a missing reading or any change in bytes restarts the sum.
 */
#include "LumorraRemoteWebRTC/audio/WebRTCInboundSilencePolicy.h"

namespace lumorra::webrtc {

bool WebRTCInboundSilencePolicy::observe(const WebRTCStatisticsSample& sample) {
    if (!sample.sampleIntervalSeconds || !sample.transportBytesReceivedDelta || *sample.transportBytesReceivedDelta != 0) {
        silentSeconds = 0;
        return false;
    }
    const double before = silentSeconds;
    silentSeconds += *sample.sampleIntervalSeconds;
    // True only on the sample that crosses the limit: intervals of 0.8 s give 1.6, then 2.4
    // (true), then 3.2 (false).
    return before < 2.0 && silentSeconds >= 2.0;
}

}  // namespace lumorra::webrtc
