/*
 * Turns each statistics sample into events for one connection generation. It remembers the last
 * announced path, so a path is reported when it changes and not with each sample.
 */
#include "LumorraRemoteWebRTC/stats/WebRTCStatisticsEventMapper.h"

namespace lumorra::webrtc {

std::vector<WebRTCPeerEngineEvent> WebRTCStatisticsEventMapper::events(const WebRTCStatisticsSample& sample,
                                                                       const protocol::RemoteConnectionGeneration& generation) {
    // A new generation forgets the path, so its first known path is announced even if it equals
    // the old one.
    if (generation_ != generation) {
        generation_ = generation;
        lastPath_.reset();
    }
    std::vector<WebRTCPeerEngineEvent> events;
    // A sample without a path leaves lastPath_ alone: a gap between two equal paths causes no
    // event.
    if (sample.icePath && lastPath_ != sample.icePath) {
        lastPath_ = sample.icePath;
        events.push_back(WebRTCPeerEngineEvent::pathChanged(generation, *sample.icePath));
    }
    if (const auto snapshot = sample.networkSnapshot()) events.push_back(WebRTCPeerEngineEvent::metrics(generation, *snapshot));
    // Sent for each sample, after any path change and metrics.
    events.push_back(WebRTCPeerEngineEvent::connectionStatistics(generation, sample.connectionStatistics()));
    return events;
}

}  // namespace lumorra::webrtc
