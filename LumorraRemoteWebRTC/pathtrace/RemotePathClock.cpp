/*
 * Converts a clock sample to and from a flat JSON object whose keys equal the member names.
 */
#include "LumorraRemoteWebRTC/pathtrace/RemotePathClock.h"

namespace lumorra::webrtc {

nlohmann::json RemotePathClock::toJson() const {
    return {{"c1", c1}, {"c4", c4}, {"s2", s2}, {"s3", s3}, {"node", node}, {"epoch", epoch}};
}

RemotePathClock RemotePathClock::fromJson(const core::JsonReader& reader) {
    // All six members are required, so a partial sample is never filled up with zeros.
    return RemotePathClock{
        .c1 = reader.required<double>("c1"),
        .c4 = reader.required<double>("c4"),
        .s2 = reader.required<double>("s2"),
        .s3 = reader.required<double>("s3"),
        .node = reader.required<std::string>("node"),
        .epoch = reader.required<std::string>("epoch"),
    };
}

}  // namespace lumorra::webrtc
