#include "LumorraRemoteWebRTC/adaptation/WebRTCVideoPendingContentPolicy.h"

namespace lumorra::webrtc {

bool WebRTCVideoPendingContentPolicy::consume(const WebRTCVideoSourceDemandSnapshot& source,
                                              std::optional<std::int64_t> encodedFrames) {
    if (source.revision == previousRevision_) {
        if (source.updates < previousCount_) {
            // The counter went back: nothing to compare against.
            previousCount_ = source.updates;
            hasPendingContent_ = false;
            return false;
        }
        if (source.updates > previousCount_) hasPendingContent_ = true;
    } else {
        // Content counted before the revision was raised belongs to the old configuration.
        previousRevision_ = source.revision;
        hasPendingContent_ = false;
        if (source.baseline > source.updates) {
            previousCount_ = source.updates;
            return false;
        }
        if (source.baseline < source.updates) hasPendingContent_ = true;
    }
    previousCount_ = source.updates;

    if (encodedFrames != std::int64_t{0}) {
        hasPendingContent_ = false;
        return false;
    }
    return hasPendingContent_;
}

}  // namespace lumorra::webrtc
