#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumorra::webrtc {

// One clock-offset sample against the cloud, stored as measured: host uptime just before the upload
// (c1) and just after its receipt (c4), the server's receive (s2) and send (s3) times, the server node
// and the epoch of the chunk whose upload produced it. Keys as the field names, all required.
struct RemotePathClock {
    double c1 = 0;
    double c4 = 0;
    double s2 = 0;
    double s3 = 0;
    std::string node;
    std::string epoch;

    nlohmann::json toJson() const;
    static RemotePathClock fromJson(const core::JsonReader& reader);

    bool operator==(const RemotePathClock&) const = default;
};

}  // namespace lumorra::webrtc
